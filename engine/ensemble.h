// The bootstrap ensemble: draws, weighted class sums, daily and 365-day
// means per member, and the across-member statistics.
#ifndef QSF_ENGINE_ENSEMBLE_H_
#define QSF_ENGINE_ENSEMBLE_H_

#include <cstdint>
#include <functional>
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
