// The bootstrap ensemble: draws, weighted class sums, daily and 365-day
// means per member, and the across-member statistics.
#ifndef QSF_ENGINE_ENSEMBLE_H_
#define QSF_ENGINE_ENSEMBLE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/draw.h"
#include "engine/qsf.h"

namespace qsf {

// Per index i of the members: mean and sample standard deviation over the
// members' values that are not MISSING_VALUE, summed in member order.
// mean is MISSING_VALUE when no value is present, stdev when fewer than two.
// A one-pass variance that rounds below zero gives a standard deviation of 0.
// The outputs have the first member's length; a shorter member counts as
// missing where it has no value.
void ComputeEnsembleStats(const std::vector<std::vector<double>>& members,
                          std::vector<double>& mean, std::vector<double>& stdev);

// Threads that wait for a run's work, started before the run: a program
// starts them while it reads the run's input, so that their start, and
// their wait for a core, no longer holds up the run. One run at a time.
class EnsembleHelpers {
 public:
  // `count` threads (fewer where the system has no more). `ahead`: started
  // now, from a thread of their own (the first of them), so that the
  // caller waits for no start; else the first offer starts them, each
  // from the caller, and they take it without a wait: sooner where a run
  // needs them at once.
  explicit EnsembleHelpers(int count, bool ahead = true);
  // Release, then waits for the threads to end.
  ~EnsembleHelpers();
  EnsembleHelpers(const EnsembleHelpers&) = delete;
  EnsembleHelpers& operator=(const EnsembleHelpers&) = delete;

  int count() const { return count_; }
  // Hands `job` to at most `wanted` of the waiting threads and returns at
  // once; each runs it once.
  void Offer(int wanted, std::function<void()> job);
  // Takes the offer back and returns once every thread that took it has
  // finished, calling `meanwhile` (if any) every `every` while it waits.
  // Threads that had not taken it by then never do.
  void Finish(const std::function<void()>& meanwhile, std::chrono::milliseconds every);
  // No more offers: the threads end now, and the destructor, called later,
  // need not wait for a thread asleep on an idle core to wake.
  void Release();

 private:
  void Serve();

  int count_;
  bool ahead_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::function<void()> job_;
  std::uint64_t offers_ = 0;  // offers made
  int wanted_ = 0;            // threads the current offer still takes
  int active_ = 0;            // threads running it
  bool stopping_ = false;
  std::thread first_;                 // started ahead: starts the others, then serves
  std::vector<std::thread> started_;  // by first_ before it serves, or by the caller
};

// Helpers for a run of `members` over about `steps` steps offered
// `requested` threads (as in EnsembleOptions::threads): as many as such a
// run can keep busy, or null where it uses one thread.
std::unique_ptr<EnsembleHelpers> StartEnsembleHelpers(int requested, long members, long steps);

struct EnsembleOptions {
  // Worker threads at most, the calling thread included; 0 means one per
  // core. A run uses fewer where the work cannot keep them busy, so that
  // more threads are never slower than fewer. Results do not depend on it,
  // bit for bit.
  int threads = 0;
  // For tests: use exactly `threads` (> 0) workers, however little work.
  bool exactThreads = false;
  // Called now and then from the calling thread with the members' worth of
  // work done so far and the total, ending with (total, total) if there was
  // anything to compute; may be empty.
  // It comes at least every tenth of a second while the run works. If it
  // throws, it is not called again, the run stops taking work, and its
  // exception leaves RunEnsemble as soon as the threads have stopped
  // (`results` are then not the run's).
  std::function<void(int done, int total)> progress;
  // The generator the run draws from; null means the process-wide one
  // (ProcessDraws()), as the programs use.
  DrawGenerator* draws = nullptr;
  // Doubles per vector operation in the inner loops: 0 for the widest this
  // CPU has, or 1 (scalar), 2 (SSE2) or 4 (AVX2) for tests and benchmarks;
  // a width the CPU lacks gives the widest it has. Results do not depend on
  // it, bit for bit.
  int kernelWidth = 0;
  // Threads started for this run ahead of it (null: the run starts its
  // own); it starts any more its plan wants.
  EnsembleHelpers* helpers = nullptr;
};

// Whether this program and CPU can run the inner loops `width` doubles wide.
bool KernelWidthAvailable(int width);

// Runs settings.bootstrapCount members over forcing.flux and replaces all six
// lists of `results`. Cannot fail (std::bad_alloc aside). Members are not
// kept: memory grows with steps plus members, not with their product.
void RunEnsemble(const RunSettings& settings, const ParameterLibrary& library,
                 const ForcingSeries& forcing, ResultSeries& results,
                 const EnsembleOptions& options = {});

}  // namespace qsf

#endif  // QSF_ENGINE_ENSEMBLE_H_
