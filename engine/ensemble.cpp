// The streaming bootstrap ensemble.
//
// Members are never stored. All draws are made up front on the calling
// thread, so the generator sequence is the same whatever the thread count.
// Members that drew the same set for every class ("tuples") have identical
// series, so each distinct tuple's step values, day sums and year sums are
// computed once, and only the per-step count, sum and sum of squares are
// accumulated per member, in member order. The series is processed in
// segments of steps; within a segment
//   A  the weighted class series of every drawn set are computed (items:
//      chunks of steps),
//   B  every tuple's combined step values, and its day and year sums, which
//      run on from segment to segment (items: ranges of tuples), then
//   C  every member adds its tuple's values into the per-step sums (items:
//      chunks of steps), and its daily and annual values into theirs (items:
//      days and years).
// With several threads, B and C each make the tuple values they need
// themselves rather than pass them from core to core.
// Threads take the numbered items in turn; an item waits only until the
// items of the phases before it are done. Every sum is formed in exactly the
// order of the plain algorithm, so the results are the same bits for any
// thread count or segment size.
#include "engine/ensemble.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <numeric>
#include <thread>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "engine/ensemble_internal.h"
#include "engine/ensemble_stats.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define QSF_ENSEMBLE_AVX2 1
#else
#define QSF_ENSEMBLE_AVX2 0
#endif

namespace qsf {
namespace ensemble {
namespace {

constexpr double M = MISSING_VALUE;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

void AdviseHugePages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Whole huge pages inside the buffer only; the advice is a hint.
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) / kHuge * kHuge;
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) / kHuge * kHuge;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

bool WidthAvailable(int width) {
  if (width == 1 || width == 2) return true;
#if QSF_ENSEMBLE_AVX2
  if (width == 4) {
    // Asked once (thread-safe), and right even before the library's own
    // start-up code has run, as from a static initialiser.
    static const bool avx2 = [] {
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
  }
#endif
  return false;
}

int ChooseWidth(int requested) {
  if (requested > 0 && WidthAvailable(requested)) return requested;
  return WidthAvailable(4) ? 4 : 2;
}

namespace {

// Each member's draws read as one number in mixed radix (the class's list
// size per digit, first class most significant): numbers in increasing
// order are the tuples in the order of their draws, so one pass over a
// table of all numbers numbers the tuples, O(members + combinations)
// instead of a sort. False, with nothing done, where the table would be
// large beside the members.
bool NumberTuplesByCode(const std::vector<std::int32_t>& draws,
                        const std::vector<const std::vector<CoefficientSet>*>& lists, long members,
                        std::vector<std::int32_t>& memberTuple,
                        std::vector<std::int32_t>* tupleDraws) {
  const int P = static_cast<int>(lists.size());
  const std::size_t limit =
      std::min<std::size_t>(std::size_t{1} << 22, 4 * static_cast<std::size_t>(members) + 4096);
  std::size_t space = 1;
  for (int p = 0; p < P; ++p) {
    space *= lists[p]->size();
    if (space > limit) return false;
  }
  std::vector<std::int32_t> slot(space, -1);
  for (long m = 0; m < members; ++m) {
    const std::int32_t* d = draws.data() + static_cast<std::size_t>(m) * P;
    std::size_t code = 0;
    for (int p = 0; p < P; ++p) code = code * lists[p]->size() + static_cast<std::size_t>(d[p]);
    slot[code] = 0;
    memberTuple[static_cast<std::size_t>(m)] = static_cast<std::int32_t>(code);
  }
  std::int32_t count = 0;
  for (std::size_t code = 0; code < space; ++code) {
    if (slot[code] < 0) continue;
    slot[code] = count++;
    const std::size_t at = tupleDraws->size();
    tupleDraws->resize(at + P);
    std::size_t rest = code;
    for (int p = P - 1; p >= 0; --p) {
      (*tupleDraws)[at + p] = static_cast<std::int32_t>(rest % lists[p]->size());
      rest /= lists[p]->size();
    }
  }
  for (std::int32_t& t : memberTuple) t = slot[static_cast<std::size_t>(t)];
  return true;
}

}  // namespace

Tuples NumberTuples(const std::vector<double>& fractions,
                    const std::vector<const std::vector<CoefficientSet>*>& lists,
                    const std::vector<std::int32_t>& draws, long members) {
  const int P = static_cast<int>(lists.size());
  Tuples t;
  t.memberTuple.resize(static_cast<std::size_t>(members));
  std::vector<std::int32_t> tupleDraws;
  if (!NumberTuplesByCode(draws, lists, members, t.memberTuple, &tupleDraws)) {
    // Too many combinations for a table of them: sort members by their
    // draws to find the distinct tuples.
    std::vector<std::int32_t> order(static_cast<std::size_t>(members));
    std::iota(order.begin(), order.end(), 0);
    auto drawsOf = [&](std::int32_t m) { return draws.data() + static_cast<std::size_t>(m) * P; };
    std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
      const std::int32_t* da = drawsOf(a);
      const std::int32_t* db = drawsOf(b);
      for (int p = 0; p < P; ++p) {
        if (da[p] != db[p]) return da[p] < db[p];
      }
      return a < b;
    });
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::int32_t* d = drawsOf(order[i]);
      if (i == 0 || std::memcmp(d, drawsOf(order[i - 1]), sizeof(std::int32_t) * P) != 0) {
        tupleDraws.insert(tupleDraws.end(), d, d + P);
      }
      t.memberTuple[static_cast<std::size_t>(order[i])] =
          static_cast<std::int32_t>(tupleDraws.size() / P - 1);
    }
  }
  t.tuples = tupleDraws.size() / P;

  // One weighted row per drawn set, numbered in tuple order.
  t.tupleRow.resize(tupleDraws.size());
  for (int p = 0; p < P; ++p) {
    std::vector<std::int32_t> rowOf(lists[p]->size(), -1);
    for (std::size_t u = 0; u < t.tuples; ++u) {
      const std::int32_t set = tupleDraws[u * P + p];
      if (rowOf[set] < 0) {
        rowOf[set] = static_cast<std::int32_t>(t.rowSet.size());
        t.rowSet.push_back((*lists[p])[set]);
        t.rowFraction.push_back(fractions[p]);
      }
      t.tupleRow[u * P + p] = rowOf[set];
    }
  }
  t.rows = t.rowSet.size();
  // The row additions of the tuples' combined values: each tuple adds the
  // levels it does not share with the one before it (see TupleRows).
  for (std::size_t u = 0; u < t.tuples; ++u) {
    int from = 0;
    if (u > 0) {
      while (from < P - 1 && t.tupleRow[u * P + from] == t.tupleRow[(u - 1) * P + from]) ++from;
    }
    t.levels += std::max(1, P - std::max(from, 1));
  }
  // The most leading classes whose distinct prefixes stay within the tile
  // (tuples in order of their draws: a prefix's tuples are neighbours).
  t.prefixParts = P;
  t.prefixes = t.tuples;
  if (t.tuples > kMaxTileRows) {
    int parts = P - 1;
    std::size_t count = 0;
    for (; parts >= 1; --parts) {
      count = 0;
      for (std::size_t u = 0; u < t.tuples; ++u) {
        if (u == 0 || !std::equal(t.tupleRow.begin() + u * P, t.tupleRow.begin() + u * P + parts,
                                  t.tupleRow.begin() + (u - 1) * P)) {
          ++count;
        }
      }
      if (count <= kMaxTileRows || parts == 1) break;
    }
    t.prefixParts = parts;
    t.prefixes = count;
    t.tuplePrefix.resize(t.tuples);
    std::int32_t q = -1;
    for (std::size_t u = 0; u < t.tuples; ++u) {
      if (u == 0 || !std::equal(t.tupleRow.begin() + u * P, t.tupleRow.begin() + u * P + parts,
                                t.tupleRow.begin() + (u - 1) * P)) {
        ++q;
        t.prefixRow.insert(t.prefixRow.end(), t.tupleRow.begin() + u * P,
                           t.tupleRow.begin() + u * P + parts);
      }
      t.tuplePrefix[u] = q;
    }
    const std::size_t extra = static_cast<std::size_t>(P - parts);
    t.memberPrefix.resize(static_cast<std::size_t>(members));
    t.memberRest.resize(static_cast<std::size_t>(members) * extra);
    for (std::size_t m = 0; m < t.memberPrefix.size(); ++m) {
      const std::size_t u = static_cast<std::size_t>(t.memberTuple[m]);
      t.memberPrefix[m] = t.tuplePrefix[u];
      for (std::size_t e = 0; e < extra; ++e)
        t.memberRest[m * extra + e] = t.tupleRow[u * P + parts + e];
    }
  }
  return t;
}

Ensemble::Ensemble(const RunSettings& settings, const ForcingSeries& forcing, const Tuples& tuples,
                   int parts, long members, long first, long end, const Plan& plan,
                   RunControl& control, ResultSeries& results)
    : flux_(forcing.flux),
      steps_(static_cast<long>(forcing.flux.size())),
      stepsPerDay_(settings.stepsPerDay()),
      stepsPerYear_(settings.stepsPerYear()),
      halfWidth_(settings.stencilHalfWidth()),
      parts_(parts),
      members_(members),
      tupleRow_(tuples.tupleRow),
      memberTuple_(tuples.memberTuple),
      tuples_(tuples.tuples),
      rowSet_(tuples.rowSet),
      rowFraction_(tuples.rowFraction),
      rows_(tuples.rows),
      prefixParts_(tuples.prefixParts),
      prefixes_(tuples.prefixes),
      tuplePrefix_(tuples.tuplePrefix),
      prefixRow_(tuples.prefixRow),
      memberPrefix_(tuples.memberPrefix),
      memberRest_(tuples.memberRest),
      first_(first),
      end_(end),
      plan_(plan),
      segments_((end - first + plan.segment - 1) / plan.segment),
      total_(plan.perSegment() * segments_),
      results_(&results),
      control_(control) {
  // Rows a whole number of cache lines apart, plus one line, so that rows
  // with power-of-two lengths do not all fall into the same cache sets.
  rowStride_ = static_cast<std::size_t>((plan_.segment + 7) / 8 * 8 + 8);
  scratchStride_ = static_cast<std::size_t>(std::max(kBlock, plan_.chunk) + 8);
}

void Ensemble::Prepare() {
  const std::size_t stride = rowStride_;
  const std::size_t chunks = static_cast<std::size_t>(plan_.chunks);
  const std::size_t workers = static_cast<std::size_t>(plan_.threads);
  rate_.Allocate(stride);
  gap_.Allocate(stride);
  chunkHasGap_.resize(chunks);
  chunkHasOdd_.resize(chunks);
  gapRuns_.resize(chunks * static_cast<std::size_t>(plan_.chunk + 2));
  gapRunCount_.resize(chunks);
  rowValues_.Allocate(rows_ * stride);
  oddSteps_.Allocate(rows_ * stride);
  rowChunkOdd_.resize(rows_ * chunks);
  if (plan_.localRows) {
    groupValues_.Allocate(workers * kGroup * kGroupStride);
    chunkValues_.Allocate(workers * tuples_ * plan_.chunkStride());
  } else if (Composed()) {
    groupValues_.Allocate(workers * kGroup * kGroupStride);
    chunkValues_.Allocate(workers * prefixes_ * plan_.chunkStride());
  } else {
    tupleValues_.AllocateLarge(tuples_ * stride);
  }
  tupleChunkClean_.resize(tuples_ * chunks);
  dayValue_.resize(plan_.dayStride() * tuples_);
  yearValue_.resize(plan_.yearStride() * tuples_);
  partialSums_.Allocate(workers * parts_ * scratchStride_);
  stepSum_.Allocate(stride);
  stepSquares_.Allocate(stride);
  stepCount_.Allocate(stride);
  daySum_.assign(tuples_, 0.0);
  yearSum_.assign(tuples_, 0.0);
  dayCount_.assign(tuples_, 0);
  yearCount_.assign(tuples_, 0);
  ready_.store(true, std::memory_order_release);
}

// Called by the thread that finished the piece's last item: no other
// thread touches its buffers again.
void Ensemble::Release() {
  rate_.Reset(), gap_.Reset(), rowValues_.Reset(), oddSteps_.Reset(), groupValues_.Reset();
  chunkValues_.Reset(), tupleValues_.Reset(), partialSums_.Reset();
  stepSum_.Reset(), stepSquares_.Reset(), stepCount_.Reset();
  chunkHasGap_ = {}, chunkHasOdd_ = {}, rowChunkOdd_ = {}, tupleChunkClean_ = {};
  gapRuns_ = {}, gapRunCount_ = {};
  dayValue_ = {}, yearValue_ = {}, daySum_ = {}, yearSum_ = {};
  dayCount_ = {}, yearCount_ = {};
}

// Under the run's lock (see Pieces::Take), so a plain count.
int Ensemble::Start() { return joined_++; }
bool Ensemble::Open() const {
  return ready_.load(std::memory_order_acquire) && ItemsLeft() > 0 && joined_ < plan_.threads;
}
int Ensemble::Join() { return Open() ? joined_++ : -1; }
bool Ensemble::Preparing() const {
  return !ready_.load(std::memory_order_acquire) && joined_ < plan_.threads;
}

// Items finish in a few microseconds to a millisecond, sooner than a
// sleeping thread wakes, so a waiting thread spins for a while first and
// only then sleeps on the condition variable. Past its first spins it
// offers its core now and then: on a machine busy with other work the
// thread it waits for may be waiting for a core.
void Ensemble::WaitUntilDone(std::int64_t items) {
  for (int spin = 0; spin < (1 << 14); ++spin) {
    if (doneItems_.load(std::memory_order_acquire) >= items) return;
    Pause();
    if (spin >= 1024 && spin % 256 == 0) std::this_thread::yield();
  }
  std::unique_lock<std::mutex> lock(sleepMutex_);
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  while (doneItems_.load(std::memory_order_seq_cst) < items) wake_.wait(lock);
  sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

void Ensemble::ItemDone() {
  if (doneItems_.fetch_add(1, std::memory_order_seq_cst) + 1 == total_) Release();
  if (sleepers_.load(std::memory_order_seq_cst) > 0) {
    // Taking the mutex orders this wake-up after a sleeper's last look.
    { std::lock_guard<std::mutex> lock(sleepMutex_); }
    wake_.notify_all();
  }
}

// Called on the calling thread only, about once per percent of the items,
// and at least every tenth of a second (a caller may stop a long run from
// the callback: Ctrl+C in the Python package). A callback that throws gets
// no further calls; the threads take no further items, and its exception
// leaves RunEnsemble once they have stopped.
void RunControl::Report(bool final) {
  if (!options_.progress || error_) return;
  std::int64_t total = 0, items = 0;
  for (const Ensemble* piece : pieces_) {
    total += piece->ItemsTotal();
    items += piece->ItemsDone();
  }
  if (final) items = total;
  if (total == 0) return;
  const long done = static_cast<long>(static_cast<double>(members_) * items / total);
  const auto now = std::chrono::steady_clock::now();
  const bool due = now - last_ >= std::chrono::milliseconds(100);
  if (final ? done <= reported_ : done < reported_ || (done < reported_ + members_ / 100 && !due)) {
    return;
  }
  reported_ = done;
  last_ = now;
  try {
    options_.progress(static_cast<int>(done), static_cast<int>(members_));
  } catch (...) {
    error_ = std::current_exception();
    stopping_.store(true, std::memory_order_relaxed);
  }
}

namespace {

// The run's pieces and who works on which. A thread starts the next piece
// nobody has started; once all have been, it helps the one with the most
// items left whose plan has room for another thread, or waits for one
// whose buffers are still being made.
class Pieces {
 public:
  Pieces(std::vector<std::unique_ptr<Ensemble>>& pieces, RunControl& control)
      : pieces_(pieces), control_(control) {}

  Ensemble* Take(int* worker) {
    Ensemble* piece = nullptr;
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (control_.Stopping()) return nullptr;
      if (next_ < pieces_.size()) {
        piece = pieces_[next_++].get();
        *worker = piece->Start();
        break;
      }
      std::int64_t most = 0;
      bool pending = false;
      for (std::size_t i = 0; i < next_; ++i) {
        const std::int64_t left = pieces_[i]->ItemsLeft();
        if (left > most && pieces_[i]->Open()) piece = pieces_[i].get(), most = left;
        pending = pending || pieces_[i]->Preparing();
      }
      if (piece != nullptr) {
        *worker = piece->Join();
        return piece;
      }
      // A piece still making its buffers will have room for this thread:
      // leaving now would leave it to fewer threads than its plan (the last
      // round's pieces to their starters alone).
      if (!pending) return nullptr;
      lock.unlock();
      std::this_thread::yield();
    }
    // Outside the lock, so that threads starting pieces make their buffers
    // side by side; nobody joins the piece before they are made.
    piece->Prepare();
    return piece;
  }

 private:
  std::vector<std::unique_ptr<Ensemble>>& pieces_;
  RunControl& control_;
  std::mutex mutex_;
  std::size_t next_ = 0;
};

}  // namespace

void RunPieces(const RunSettings& settings, const ForcingSeries& forcing, const Tuples& tuples,
               int parts, long members, int threads, const EnsembleOptions& options,
               ResultSeries& results) {
  const long n = static_cast<long>(forcing.flux.size());
  const long D = settings.stepsPerDay(), Y = settings.stepsPerYear();
  results.stepMean.assign(static_cast<std::size_t>(n), M);
  results.stepStdev.assign(static_cast<std::size_t>(n), M);
  results.dailyMean.assign(static_cast<std::size_t>(n / D), M);
  results.dailyStdev.assign(static_cast<std::size_t>(n / D), M);
  results.annualMean.assign(static_cast<std::size_t>(n / Y), M);
  results.annualStdev.assign(static_cast<std::size_t>(n / Y), M);

  Workload workload;
  workload.steps = n;
  workload.perDay = D;
  workload.perYear = Y;
  workload.tuples = tuples.tuples;
  workload.rows = tuples.rows;
  workload.members = members;
  workload.levels = tuples.levels;
  workload.tileRows = tuples.prefixes;
  workload.extraRows = parts - tuples.prefixParts;
  const PiecePlan plan =
      MakePiecePlan(threads, workload, options.exactThreads, options.threads <= 0);
  RunControl control(options, members);
  std::vector<std::unique_ptr<Ensemble>> pieces;
  std::vector<Ensemble*> list;
  const long count = static_cast<long>(plan.plans.size());
  for (long i = 0; i < count; ++i) {
    const long first = i * plan.length;
    const long end = i + 1 == count ? n : first + plan.length;
    pieces.push_back(std::make_unique<Ensemble>(settings, forcing, tuples, parts, members, first,
                                                end, plan.plans[i], control, results));
    list.push_back(pieces.back().get());
  }
  control.SetPieces(list);

  void (Ensemble::*work)(int, bool) = &Ensemble::Work<2>;
  switch (ChooseWidth(options.kernelWidth)) {
    case 1:
      work = &Ensemble::Work<1>;
      break;
#if QSF_ENSEMBLE_AVX2
    case 4:
      work = &Ensemble::Work<4>;
      break;
#endif
    default:
      break;
  }

  Pieces queue(pieces, control);
  auto loop = [&](Ensemble* piece, int worker, bool caller) {
    for (;;) {
      if (piece == nullptr) piece = queue.Take(&worker);
      if (piece == nullptr) return;
      (piece->*work)(worker, caller);
      piece = nullptr;
    }
  };
  // This thread starts the first piece and makes its buffers (from its own
  // heap, which a warm process has ready; a new thread's may not be), then
  // hands the rest to the helpers. A helper that wakes after the work is
  // all taken does not take part, and nobody waits for it; one that cannot
  // be started (no thread, or no memory for one) is simply missing: the
  // others, and this thread, take its items, and the results are the same.
  int worker = 0;
  Ensemble* first = queue.Take(&worker);
  // Those started ahead first; any more the plan wants start now.
  EnsembleHelpers* ahead = options.helpers;
  const int wanted = plan.threads - 1;
  const int fromAhead = ahead != nullptr ? std::min(ahead->count(), wanted) : 0;
  std::unique_ptr<EnsembleHelpers> own;
  if (wanted > fromAhead) {
    try {
      own = std::make_unique<EnsembleHelpers>(wanted - fromAhead, false);
    } catch (const std::bad_alloc&) {
    }
  }
  const auto job = [&] { loop(nullptr, 0, false); };
  if (fromAhead > 0) ahead->Offer(fromAhead, job);
  if (own) own->Offer(wanted - fromAhead, job);
  loop(first, worker, true);
  // With nothing left to take, this thread still reports while the helpers
  // finish their pieces.
  const auto report = [&] { control.Report(false); };
  constexpr std::chrono::milliseconds kReportEvery(50);
  if (fromAhead > 0) ahead->Finish(report, kReportEvery);
  if (own) own->Finish(report, kReportEvery);
  control.Report(true);
  control.RethrowIfStopped();
}

}  // namespace ensemble

bool KernelWidthAvailable(int width) { return ensemble::WidthAvailable(width); }

EnsembleHelpers::EnsembleHelpers(int count, bool ahead)
    : count_(std::max(0, count)), ahead_(ahead) {
  if (count_ == 0 || !ahead_) return;
  try {
    first_ = std::thread([this] {
      try {
        for (int i = 1; i < count_; ++i) started_.emplace_back([this] { Serve(); });
      } catch (...) {
        // Fewer threads: a run takes their items without them.
      }
      Serve();
    });
  } catch (...) {
    count_ = 0;
  }
}

EnsembleHelpers::~EnsembleHelpers() {
  Release();
  if (first_.joinable()) first_.join();
  for (std::thread& t : started_) t.join();
}

void EnsembleHelpers::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

void EnsembleHelpers::Serve() {
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || (offers_ != seen && wanted_ > 0); });
    if (stopping_) return;
    seen = offers_;
    --wanted_;
    ++active_;
    lock.unlock();
    job_();
    lock.lock();
    if (--active_ == 0) idle_.notify_all();
  }
}

void EnsembleHelpers::Offer(int wanted, std::function<void()> job) {
  if (wanted <= 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = std::move(job);
    wanted_ = wanted;
    ++offers_;
  }
  if (!ahead_ && started_.empty()) {
    try {
      for (int i = 0; i < count_; ++i) started_.emplace_back([this] { Serve(); });
    } catch (...) {
      // Fewer threads: the run takes their items without them.
    }
    return;
  }
  wake_.notify_all();
}

void EnsembleHelpers::Finish(const std::function<void()>& meanwhile,
                             std::chrono::milliseconds every) {
  std::unique_lock<std::mutex> lock(mutex_);
  wanted_ = 0;
  while (active_ > 0) {
    if (idle_.wait_for(lock, every) == std::cv_status::timeout && meanwhile) {
      lock.unlock();
      meanwhile();
      lock.lock();
    }
  }
  job_ = nullptr;
}

std::unique_ptr<EnsembleHelpers> StartEnsembleHelpers(int requested, long members, long steps) {
  const int threads = ensemble::ThreadsForRun(requested, members, steps);
  if (threads <= 1) return nullptr;
  return std::make_unique<EnsembleHelpers>(threads - 1);
}

void RunEnsemble(const RunSettings& settings, const ParameterLibrary& library,
                 const ForcingSeries& forcing, ResultSeries& results,
                 const EnsembleOptions& options) {
  results.clear();
  std::vector<double> fractions;
  std::vector<const std::vector<CoefficientSet>*> lists;
  for (LandCoverClass c : kAllClasses) {
    if (TakesPart(settings, library, c)) {
      fractions.push_back(settings.fractionOf(c));
      lists.push_back(&library.list(c));
    }
  }
  const long members = settings.bootstrapCount;
  const int parts = static_cast<int>(lists.size());
  if (members <= 0 || parts == 0) return;

  // Every draw, member by member and class by class, before any work.
  DrawGenerator& generator = options.draws ? *options.draws : ProcessDraws();
  std::vector<std::int32_t> draws(static_cast<std::size_t>(members) * parts);
  for (std::size_t i = 0; i < draws.size(); ++i) {
    draws[i] = static_cast<std::int32_t>(DrawIndex(generator, lists[i % parts]->size()));
  }
  if (forcing.flux.empty()) return;

  const int threads =
      ensemble::ChooseThreads(options.threads, members, static_cast<long>(forcing.flux.size()));
  const ensemble::Tuples tuples = ensemble::NumberTuples(fractions, lists, draws, members);
  draws = {};
  ensemble::RunPieces(settings, forcing, tuples, parts, members, threads, options, results);
}

}  // namespace qsf
