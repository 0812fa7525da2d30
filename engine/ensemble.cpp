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
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <numeric>
#include <thread>

#include "engine/class_flux.h"

namespace qsf {
namespace {

constexpr double M = MISSING_VALUE;

// Vectors of doubles as wide as the target's vector unit (two with SSE2,
// four with AVX). Each lane is an ordinary rounded double operation, so
// results do not depend on the width.
#if defined(__AVX__)
constexpr int kLanes = 4;
#else
constexpr int kLanes = 2;
#endif
typedef double VD __attribute__((vector_size(8 * kLanes)));
typedef std::int64_t VI __attribute__((vector_size(8 * kLanes)));
// Pairs, for the day and year sums of two tuples side by side.
typedef double V2 __attribute__((vector_size(16)));
typedef std::int64_t I2 __attribute__((vector_size(16)));

template <typename V, typename T>
inline V LoadAs(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename V, typename T>
inline void StoreAs(T* p, V v) {
  std::memcpy(p, &v, sizeof v);
}
inline VD Load(const double* p) { return LoadAs<VD>(p); }
inline void Store(double* p, VD v) { StoreAs(p, v); }
inline VI LoadI(const std::int64_t* p) { return LoadAs<VI>(p); }
inline void StoreI(std::int64_t* p, VI v) { StoreAs(p, v); }
template <typename V>
inline V Splat(double x) {
  V v;
  for (int i = 0; i < static_cast<int>(sizeof v / sizeof x); ++i) v[i] = x;
  return v;
}

// Accumulators start at +0 and so are never -0; adding +0 for a skipped
// value therefore leaves them unchanged bit for bit, which lets the masked
// loops below add a zeroed lane instead of branching.

// s[i] += x[i], q[i] += x[i]·x[i] for a run free of missing values.
void AddClean(const double* x, double* s, double* q, long n) {
  long i = 0;
  for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
    const VD a = Load(x + i);
    const VD b = Load(x + i + kLanes);
    Store(s + i, Load(s + i) + a);
    Store(s + i + kLanes, Load(s + i + kLanes) + b);
    Store(q + i, Load(q + i) + a * a);
    Store(q + i + kLanes, Load(q + i + kLanes) + b * b);
  }
  for (; i < n; ++i) {
    s[i] += x[i];
    q[i] += x[i] * x[i];
  }
}

// The same for four members in member order, a then b, c and d: each sum
// still takes its four values one after another, but is loaded and stored
// once.
void AddClean4(const double* a, const double* b, const double* c, const double* d, double* s,
               double* q, long n) {
  long i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    const VD xa = Load(a + i), xb = Load(b + i), xc = Load(c + i), xd = Load(d + i);
    Store(s + i, (((Load(s + i) + xa) + xb) + xc) + xd);
    Store(q + i, (((Load(q + i) + xa * xa) + xb * xb) + xc * xc) + xd * xd);
  }
  for (; i < n; ++i) {
    s[i] = (((s[i] + a[i]) + b[i]) + c[i]) + d[i];
    q[i] = (((q[i] + a[i] * a[i]) + b[i] * b[i]) + c[i] * c[i]) + d[i] * d[i];
  }
}

// The same, skipping missing values and counting the others.
void AddMasked(const double* x, double* s, double* q, std::int64_t* k, long n) {
  const VD m = Splat<VD>(M);
  long i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    const VD a = Load(x + i);
    const VI present = (VI)(a != m);
    const VD kept = (VD)((VI)a & present);
    Store(s + i, Load(s + i) + kept);
    Store(q + i, Load(q + i) + kept * kept);
    StoreI(k + i, LoadI(k + i) - present);
  }
  for (; i < n; ++i) {
    if (x[i] != M) {
      s[i] += x[i];
      q[i] += x[i] * x[i];
      k[i] += 1;
    }
  }
}

// out = a + b: the partial sums of a tuple's classes.
void AddRows(const double* a, const double* b, double* out, long n) {
  long i = 0;
  for (; i + kLanes <= n; i += kLanes) Store(out + i, Load(a + i) + Load(b + i));
  for (; i < n; ++i) out[i] = a[i] + b[i];
}

// Two steps of the day and year sums of tuples a and b, one per lane:
// (a[0], b[0]) is added before (a[1], b[1]), and missing values add +0.
// `missing` becomes non-zero in a lane that met a missing value.
__attribute__((always_inline)) inline void SumPairTwoSteps(const double* a, const double* b,
                                                           V2& day, V2& year, I2& missing) {
  const V2 m = {M, M};
  const V2 ra = LoadAs<V2>(a);
  const V2 rb = LoadAs<V2>(b);
  const V2 x0 = __builtin_shufflevector(ra, rb, 0, 2);
  const V2 x1 = __builtin_shufflevector(ra, rb, 1, 3);
  const I2 e0 = (I2)(x0 == m);
  const I2 e1 = (I2)(x1 == m);
  const V2 k0 = (V2)((I2)x0 & ~e0);
  const V2 k1 = (V2)((I2)x1 & ~e1);
  day += k0;
  year += k0;
  day += k1;
  year += k1;
  // Counting (each hit adds -1) rather than or-ing keeps this in vector
  // registers; only whether it is zero matters.
  missing += e0 + e1;
}

__attribute__((always_inline)) inline void SumPairOneStep(const double* a, const double* b, V2& day,
                                                          V2& year, I2& missing) {
  const V2 m = {M, M};
  const V2 x = {a[0], b[0]};
  const I2 e = (I2)(x == m);
  const V2 k = (V2)((I2)x & ~e);
  day += k;
  year += k;
  missing += e;
}

// Mean and one-pass sample standard deviation of k values with sum s and
// sum of squares q. A variance that rounds below zero (equal or nearly equal
// values) means no spread, so it gives 0 rather than a not-a-number.
inline void FinishStats(std::int64_t k, double s, double q, double& mean, double& stdev) {
  mean = k > 0 ? s / static_cast<double>(k) : M;
  if (k > 1) {
    const double variance = (q - (s * s) / static_cast<double>(k)) / static_cast<double>(k - 1);
    stdev = variance < 0 ? 0.0 : std::sqrt(variance);
  } else {
    stdev = M;
  }
}

// Sizes of the work pieces. None of them changes any result.
struct Plan {
  bool localRows = false;  // tuple rows made by each worker for itself
  long segment = 1;        // steps per segment
  long chunk = 1;          // steps per column chunk, the unit of the missing-value flags
  int chunks = 1;          // chunks per segment
  int tupleItems = 1;
  long maxDays = 1;  // day ends a segment can hold
  long maxYears = 1;

  long classItems() const { return chunks; }
  long memberItems() const { return chunks + maxDays + maxYears; }
  long perSegment() const { return classItems() + tupleItems + memberItems(); }
};

// Items per thread and phase: enough that a thread held up by other work on
// the machine leaves the rest to the others.
constexpr long kItemsPerThread = 3;
constexpr long kMaxChunk = 128;
constexpr long kMinChunk = 32;
// What a segment's weighted class rows and tuple rows may take, so that
// they stay in the shared cache while they are made and read.
constexpr double kSegmentBytes = 8.0 * 1024 * 1024;
// Never fewer steps than this (unless the series is shorter): the buffers
// then still grow only linearly with the tuples.
constexpr long kMinSegment = 64;
// Tuples whose day and year sums run side by side.
constexpr int kGroup = 8;
constexpr int kMaxThreads = 256;
constexpr long kMembersPerThread = 64;
// Steps of a group's rows made and summed at a time.
constexpr long kBlock = 256;
constexpr std::size_t kGroupStride = kBlock + 8;
// Largest per-worker copy of all tuples' rows over one chunk, and the size
// it should keep to if the chunk can still be long enough.
constexpr double kChunkRowsBytes = 1024.0 * 1024;
constexpr double kChunkCacheBytes = 256.0 * 1024;

Plan MakePlan(int threads, long n, long D, long Y, std::size_t tuples, std::size_t rows,
              bool localRows) {
  Plan plan;
  const double u = static_cast<double>(tuples);
  plan.localRows = localRows;
  const long items = kItemsPerThread * threads;
  long segment = localRows ? n : std::min(n, std::max(kItemsPerThread, items) * kMaxChunk);
  const double perStep =
      localRows ? static_cast<double>(rows) + u / D + u / Y : static_cast<double>(tuples + rows);
  const long cap = static_cast<long>(std::max(1.0, kSegmentBytes / (8.0 * perStep + 64.0)));
  segment = std::max(std::min(n, kMinSegment), std::min(segment, cap));
  plan.segment = segment;
  // Whole cache lines of doubles, so that items never share one; with rows
  // made per worker, few enough steps that a chunk's rows of all tuples stay
  // in the worker's own cache while its members are added.
  long chunk = segment / items;
  if (localRows) chunk = std::min(chunk, static_cast<long>(kChunkCacheBytes / (8.0 * u + 1)) - 8);
  plan.chunk = std::clamp(chunk, kMinChunk, kMaxChunk) / 8 * 8;
  plan.chunks = static_cast<int>((segment + plan.chunk - 1) / plan.chunk);
  const long groups = static_cast<long>((tuples + kGroup - 1) / kGroup);
  plan.tupleItems = static_cast<int>(std::max(1L, std::min(groups, items)));
  plan.maxDays = segment / D + 1;
  plan.maxYears = segment / Y + 1;
  return plan;
}

// With several threads every worker makes the tuple rows it needs over one
// chunk in its own buffer, if that stays small. Then no buffer holds all
// tuples over a whole segment, and segments can be long: fewer of them means
// fewer times that all threads wait for the last item of a phase. But each
// tuple's rows are then made twice, for its day and year sums and for the
// step statistics, which two threads do not win back.
Plan MakePlan(int threads, long n, long D, long Y, std::size_t tuples, std::size_t rows) {
  if (threads > 2) {
    Plan plan = MakePlan(threads, n, D, Y, tuples, rows, true);
    if (8.0 * static_cast<double>(tuples) * static_cast<double>(plan.chunk + 8) <=
        kChunkRowsBytes) {
      return plan;
    }
  }
  return MakePlan(threads, n, D, Y, tuples, rows, false);
}

// A buffer left uninitialised, on cache-line boundaries. Pages that are
// never written are never touched (most of the sparse missing-value rows
// never are), and pieces that different threads write at once share no
// cache line as long as they are whole lines.
template <typename T>
class Buffer {
 public:
  void Allocate(std::size_t n) {
    data_.reset(static_cast<T*>(::operator new[](n * sizeof(T), std::align_val_t{64})));
  }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  T& operator[](std::size_t i) { return data_.get()[i]; }
  const T& operator[](std::size_t i) const { return data_.get()[i]; }

 private:
  struct Free {
    void operator()(T* p) const { ::operator delete[](p, std::align_val_t{64}); }
  };
  std::unique_ptr<T, Free> data_;
};

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

class Ensemble {
 public:
  Ensemble(const RunSettings& settings, const ForcingSeries& forcing,
           const std::vector<double>& fractions,
           const std::vector<const std::vector<CoefficientSet>*>& lists,
           const std::vector<std::int32_t>& draws, long members);

  void Run(int threads, const EnsembleOptions& options, ResultSeries& results);

 private:
  void Work(int worker);
  void WaitUntilDone(std::int64_t items);
  void ReportProgress(bool final);
  void ClassRowsItem(int chunk, long t0, long len);
  void TupleItem(int worker, int item, long t0, long len);
  void TupleRows(std::size_t rangeStart, std::size_t first, std::size_t last, long c0, long c1,
                 long len, double* out, std::size_t outStride, long colBase, double* scratch);
  void ComputeTupleGroup(std::size_t base, int count, long t0, long c0, long c1, const double* rows,
                         std::size_t rowStride, long colBase);
  double* Scratch(int worker) {
    return prefix_.data() + static_cast<std::size_t>(worker) * parts_ * stride_;
  }
  void StepStatsItem(int worker, int chunk, long t0, long len);
  const double* Weighted(std::int32_t row) const {
    return weighted_.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride_);
  }
  void ReduceItem(const std::vector<double>& values, long local, long index,
                  std::vector<double>& mean, std::vector<double>& stdev);

  const std::vector<double>& flux_;
  const long n_;
  const long D_, Y_;
  const int h_;
  const int parts_;
  const long members_;

  // Distinct tuples in lexicographic order of their draws, so that
  // neighbours share the longest prefix of partial sums.
  std::vector<std::int32_t> tupleRows_;    // tuples × parts: row of each class's set
  std::vector<std::int32_t> memberTuple_;  // members
  std::size_t tuples_ = 0;
  // One row per drawn (class, set).
  std::vector<CoefficientSet> rowSet_;
  std::vector<double> rowFraction_;
  std::size_t rows_ = 0;

  Plan plan_;
  long segments_ = 0;
  long stride_ = 0;  // doubles per buffered row, at least plan_.segment

  // Per segment.
  Buffer<double> rate_;                 // stride
  Buffer<std::int64_t> gap_;            // stride: all ones where the flux gives no G
  std::vector<std::uint8_t> chunkGap_;  // chunks
  // Per chunk, the runs of steps between gaps: (begin, end) pairs, counted
  // from the chunk's first step.
  std::vector<std::int32_t> gapRuns_;      // chunks × (chunk + 2)
  std::vector<std::int32_t> gapRunCount_;  // chunks
  Buffer<double> weighted_;                // rows × stride: the set's G × fraction
  // Where a set's G equals the marker by coincidence, outside the gaps:
  // written only for the chunks flagged in rowChunkOdd_.
  Buffer<std::int64_t> odd_;               // rows × stride
  std::vector<std::uint8_t> rowChunkOdd_;  // rows × chunks
  // Combined step values. With one thread they are made once per segment
  // into the shared tile, tuples × stride. With several, every worker makes
  // what it needs in its own buffers, so that no core has to fetch another
  // core's rows: a group's rows for the day and year sums, and all tuples'
  // rows over one chunk for the step statistics.
  bool localRows_ = false;
  Buffer<double> tile_;
  Buffer<double> groupRows_;  // workers × kGroup × kGroupStride
  Buffer<double> chunkRows_;  // workers × tuples × chunkStride_
  std::size_t chunkStride_ = 0;
  // Per tuple and chunk: no missing value except at the gaps, which every
  // tuple has.
  std::vector<std::uint8_t> tileChunkClean_;  // tuples × chunks
  std::vector<double> dayValue_;              // maxDays × tuples
  std::vector<double> yearValue_;             // maxYears × tuples
  Buffer<double> prefix_;                     // workers × parts × stride
  Buffer<double> stepSum_, stepSquares_;      // stride
  Buffer<std::int64_t> stepCount_;            // stride

  // Carried from segment to segment.
  std::vector<double> daySum_, yearSum_;            // tuples
  std::vector<std::int64_t> dayCount_, yearCount_;  // tuples

  // The schedule: items are handed out in number order.
  alignas(64) std::atomic<std::int64_t> next_{0};
  alignas(64) std::atomic<std::int64_t> done_{0};
  long reportedMembers_ = 0;
  std::exception_ptr progressError_;

  ResultSeries* results_ = nullptr;
  const EnsembleOptions* options_ = nullptr;
};

Ensemble::Ensemble(const RunSettings& settings, const ForcingSeries& forcing,
                   const std::vector<double>& fractions,
                   const std::vector<const std::vector<CoefficientSet>*>& lists,
                   const std::vector<std::int32_t>& draws, long members)
    : flux_(forcing.flux),
      n_(static_cast<long>(forcing.flux.size())),
      D_(settings.stepsPerDay()),
      Y_(settings.stepsPerYear()),
      h_(settings.stencilHalfWidth()),
      parts_(static_cast<int>(fractions.size())),
      members_(members) {
  const int P = parts_;
  // Sort members by their draws to find the distinct tuples.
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
  memberTuple_.resize(static_cast<std::size_t>(members));
  std::vector<std::int32_t> tupleDraws;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::int32_t* d = drawsOf(order[i]);
    if (i == 0 || std::memcmp(d, drawsOf(order[i - 1]), sizeof(std::int32_t) * P) != 0) {
      tupleDraws.insert(tupleDraws.end(), d, d + P);
    }
    memberTuple_[static_cast<std::size_t>(order[i])] =
        static_cast<std::int32_t>(tupleDraws.size() / P - 1);
  }
  order = {};
  tuples_ = tupleDraws.size() / P;

  // One weighted row per drawn set, numbered in tuple order.
  tupleRows_.resize(tupleDraws.size());
  for (int p = 0; p < P; ++p) {
    std::vector<std::int32_t> rowOf(lists[p]->size(), -1);
    for (std::size_t u = 0; u < tuples_; ++u) {
      const std::int32_t set = tupleDraws[u * P + p];
      if (rowOf[set] < 0) {
        rowOf[set] = static_cast<std::int32_t>(rowSet_.size());
        rowSet_.push_back((*lists[p])[set]);
        rowFraction_.push_back(fractions[p]);
      }
      tupleRows_[u * P + p] = rowOf[set];
    }
  }
  rows_ = rowSet_.size();
}

void Ensemble::Run(int threads, const EnsembleOptions& options, ResultSeries& results) {
  results.stepMean.assign(static_cast<std::size_t>(n_), M);
  results.stepStdev.assign(static_cast<std::size_t>(n_), M);
  results.dailyMean.assign(static_cast<std::size_t>(n_ / D_), M);
  results.dailyStdev.assign(static_cast<std::size_t>(n_ / D_), M);
  results.annualMean.assign(static_cast<std::size_t>(n_ / Y_), M);
  results.annualStdev.assign(static_cast<std::size_t>(n_ / Y_), M);
  results_ = &results;
  options_ = &options;

  plan_ = MakePlan(threads, n_, D_, Y_, tuples_, rows_);
  segments_ = (n_ + plan_.segment - 1) / plan_.segment;
  // Rows a whole number of cache lines apart, plus one line, so that rows
  // with power-of-two lengths do not all fall into the same cache sets.
  stride_ = (plan_.segment + 7) / 8 * 8 + 8;
  const std::size_t stride = static_cast<std::size_t>(stride_);
  const std::size_t chunks = static_cast<std::size_t>(plan_.chunks);
  rate_.Allocate(stride);
  gap_.Allocate(stride);
  chunkGap_.resize(chunks);
  gapRuns_.resize(chunks * static_cast<std::size_t>(plan_.chunk + 2));
  gapRunCount_.resize(chunks);
  weighted_.Allocate(rows_ * stride);
  odd_.Allocate(rows_ * stride);
  rowChunkOdd_.resize(rows_ * chunks);
  chunkStride_ = static_cast<std::size_t>(plan_.chunk) + 8;  // as MakePlan assumes
  localRows_ = plan_.localRows;
  if (localRows_) {
    groupRows_.Allocate(static_cast<std::size_t>(threads) * kGroup * kGroupStride);
    chunkRows_.Allocate(static_cast<std::size_t>(threads) * tuples_ * chunkStride_);
  } else {
    tile_.Allocate(tuples_ * stride);
  }
  tileChunkClean_.resize(tuples_ * chunks);
  dayValue_.resize(static_cast<std::size_t>(plan_.maxDays) * tuples_);
  yearValue_.resize(static_cast<std::size_t>(plan_.maxYears) * tuples_);
  prefix_.Allocate(static_cast<std::size_t>(threads) * parts_ * stride);
  stepSum_.Allocate(stride);
  stepSquares_.Allocate(stride);
  stepCount_.Allocate(stride);
  daySum_.assign(tuples_, 0.0);
  yearSum_.assign(tuples_, 0.0);
  dayCount_.assign(tuples_, 0);
  yearCount_.assign(tuples_, 0);

  // A helper that cannot be started (no thread, or no memory for one) is
  // simply missing: the others, and this thread, take its items, and the
  // results are the same. Nothing else may throw while helpers run, since
  // each must be joined.
  std::vector<std::thread> helpers;
  helpers.reserve(static_cast<std::size_t>(threads));
  try {
    for (int worker = 1; worker < threads; ++worker) {
      helpers.emplace_back([this, worker] { Work(worker); });
    }
  } catch (...) {
  }
  Work(0);
  for (std::thread& t : helpers) t.join();
  ReportProgress(true);
  if (progressError_) std::rethrow_exception(progressError_);
}

void Ensemble::Work(int worker) {
  const std::int64_t per = plan_.perSegment();
  const std::int64_t total = per * segments_;
  const std::int64_t A = plan_.classItems();
  const std::int64_t B = plan_.tupleItems;
  for (;;) {
    const std::int64_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= total) break;
    const long segment = static_cast<long>(i / per);
    std::int64_t r = i % per;
    const std::int64_t first = segment * per;
    const long t0 = segment * plan_.segment;
    const long len = std::min(plan_.segment, n_ - t0);
    if (r < A) {
      WaitUntilDone(first);
      ClassRowsItem(static_cast<int>(r), t0, len);
    } else if ((r -= A) < B) {
      WaitUntilDone(first + A);
      TupleItem(worker, static_cast<int>(r), t0, len);
    } else {
      r -= B;
      WaitUntilDone(first + A + B);
      const long t1 = t0 + len;
      if (r < plan_.chunks) {
        StepStatsItem(worker, static_cast<int>(r), t0, len);
      } else if ((r -= plan_.chunks) < plan_.maxDays) {
        // The r-th day that ends in this segment, if there is one.
        if (t0 / D_ + r < t1 / D_) {
          ReduceItem(dayValue_, r, t0 / D_ + r, results_->dailyMean, results_->dailyStdev);
        }
      } else if ((r -= plan_.maxDays) < plan_.maxYears) {
        if (t0 / Y_ + r < t1 / Y_) {
          ReduceItem(yearValue_, r, t0 / Y_ + r, results_->annualMean, results_->annualStdev);
        }
      }
    }
    done_.fetch_add(1, std::memory_order_acq_rel);
    done_.notify_all();
    if (worker == 0) ReportProgress(false);
  }
}

// Items finish in a few microseconds to a millisecond, sooner than a
// sleeping thread wakes, so a waiting thread spins for a while first.
void Ensemble::WaitUntilDone(std::int64_t items) {
  for (int spin = 0; spin < (1 << 14); ++spin) {
    if (done_.load(std::memory_order_acquire) >= items) return;
    Pause();
  }
  for (;;) {
    const std::int64_t seen = done_.load(std::memory_order_acquire);
    if (seen >= items) return;
    done_.wait(seen, std::memory_order_acquire);
  }
}

// Called on the calling thread only, about once per percent of the items.
// A callback that throws gets no further calls; its exception leaves
// RunEnsemble once every thread has stopped.
void Ensemble::ReportProgress(bool final) {
  if (!options_->progress || progressError_) return;
  const std::int64_t total = plan_.perSegment() * segments_;
  const std::int64_t items = final ? total : done_.load(std::memory_order_acquire);
  const long done = static_cast<long>(static_cast<double>(members_) * items / total);
  if (done <= reportedMembers_ || (!final && done < reportedMembers_ + members_ / 100)) return;
  reportedMembers_ = done;
  try {
    options_->progress(static_cast<int>(done), static_cast<int>(members_));
  } catch (...) {
    progressError_ = std::current_exception();
  }
}

// G × fraction of every drawn set over one chunk of the segment's steps,
// by the class flux formula, and where G is missing. A gap in the flux (a
// missing value, or a stencil end that is missing) gives every set a
// missing G at the same steps, so it is kept once for all of them.
void Ensemble::ClassRowsItem(int chunk, long t0, long len) {
  const int ch0 = chunk;
  const int ch1 = chunk + 1;
  const double* X = flux_.data();
  const long h = h_;
  for (int ch = ch0; ch < ch1; ++ch) {
    const long ca = std::min(len, ch * plan_.chunk);
    const long cb = std::min(len, ca + plan_.chunk);
    bool gap = false;
    for (long c = ca; c < cb; ++c) {
      const long t = t0 + c;
      const double rate = RateAt(X, n_, t, h);
      rate_[c] = rate;
      // A rate that comes out equal to the marker counts as missing too.
      const bool missing = X[t] == M || rate == M;
      gap_[c] = missing ? -1 : 0;
      gap = gap || missing;
    }
    chunkGap_[ch] = gap ? 1 : 0;
    std::int32_t* runs = gapRuns_.data() + static_cast<std::size_t>(ch) * (plan_.chunk + 2);
    int count = 0;
    for (long c = ca; c < cb;) {
      while (c < cb && gap_[c] != 0) ++c;
      const long begin = c;
      while (c < cb && gap_[c] == 0) ++c;
      if (c > begin) {
        runs[2 * count] = static_cast<std::int32_t>(begin - ca);
        runs[2 * count + 1] = static_cast<std::int32_t>(c - ca);
        ++count;
      }
    }
    gapRunCount_[ch] = count;
  }
  const std::size_t stride = static_cast<std::size_t>(stride_);
  const VD m = Splat<VD>(M);
  for (std::size_t r = 0; r < rows_; ++r) {
    const CoefficientSet& set = rowSet_[r];
    const double f = rowFraction_[r];
    const VD a1 = Splat<VD>(set.a1), a2 = Splat<VD>(set.a2), a3 = Splat<VD>(set.a3);
    const VD fv = Splat<VD>(f);
    double* w = weighted_.data() + r * stride;
    for (int ch = ch0; ch < ch1; ++ch) {
      const long ca = std::min(len, ch * plan_.chunk);
      const long cb = std::min(len, ca + plan_.chunk);
      // G where the flux has no gap; its value elsewhere is never used.
      VI odd = {};
      long c = ca;
      for (; c + kLanes <= cb; c += kLanes) {
        const VD g = ClassFluxOf(Load(X + t0 + c), Load(rate_.data() + c), a1, a2, a3);
        odd |= (VI)(g == m) & ~LoadI(gap_.data() + c);
        Store(w + c, g * fv);
      }
      bool anyOdd = false;
      for (int i = 0; i < kLanes; ++i) anyOdd = anyOdd || odd[i] != 0;
      for (; c < cb; ++c) {
        const double g = ClassFluxOf(X[t0 + c], rate_[c], set);
        anyOdd = anyOdd || (g == M && gap_[c] == 0);
        w[c] = g * f;
      }
      rowChunkOdd_[r * plan_.chunks + ch] = anyOdd ? 1 : 0;
      if (anyOdd) {
        std::int64_t* o = odd_.data() + r * stride;
        for (c = ca; c < cb; ++c) {
          const double g = ClassFluxOf(X[t0 + c], rate_[c], set);
          o[c] = g == M && gap_[c] == 0 ? -1 : 0;
        }
      }
    }
  }
}

// Combined step values of one range of tuples, and their day and year sums.
// Neighbouring tuples (in sorted order) share their first classes' partial
// sums, which are kept per level and reused.
void Ensemble::TupleItem(int worker, int item, long t0, long len) {
  // Whole groups to each item.
  const std::size_t groups = (tuples_ + kGroup - 1) / kGroup;
  const std::size_t items = static_cast<std::size_t>(plan_.tupleItems);
  const std::size_t u0 = groups * item / items * kGroup;
  const std::size_t u1 = std::min(tuples_, groups * (item + 1) / items * kGroup);
  const std::size_t stride = static_cast<std::size_t>(stride_);
  double* scratch = Scratch(worker);
  double* group = groupRows_.data() + static_cast<std::size_t>(worker) * kGroup * kGroupStride;

  for (std::size_t g0 = u0; g0 < u1; g0 += kGroup) {
    const int count = static_cast<int>(std::min<std::size_t>(kGroup, u1 - g0));
    // A block of steps at a time, so that the group's rows are still in the
    // first-level cache when their day and year sums are formed. Each tuple
    // goes through every block, so a level's scratch row always holds the
    // previous tuple's partial sums for the block at hand.
    for (long c0 = 0; c0 < len; c0 += kBlock) {
      const long c1 = std::min(len, c0 + kBlock);
      if (localRows_) {
        TupleRows(u0, g0, g0 + count, c0, c1, len, group, kGroupStride, c0, scratch);
        ComputeTupleGroup(g0, count, t0, c0, c1, group, kGroupStride, c0);
      } else {
        double* tile = tile_.data() + g0 * stride;
        TupleRows(u0, g0, g0 + count, c0, c1, len, tile, stride, 0, scratch);
        ComputeTupleGroup(g0, count, t0, c0, c1, tile, stride, 0);
      }
    }
  }
}

// Combined step values of tuples [first, last) over steps [c0, c1) of the
// segment: tuple u's value at step c goes to out[(u - first)·outStride +
// c − colBase]. A tuple after rangeStart takes the partial sums it shares
// with the one before it from `scratch`, where that one left them.
void Ensemble::TupleRows(std::size_t rangeStart, std::size_t first, std::size_t last, long c0,
                         long c1, long len, double* out, std::size_t outStride, long colBase,
                         double* scratch) {
  const int P = parts_;
  const std::size_t stride = static_cast<std::size_t>(stride_);
  const long n = c1 - c0;
  for (std::size_t u = first; u < last; ++u) {
    const std::int32_t* rows = tupleRows_.data() + u * P;
    int from = 0;
    if (u > rangeStart) {
      const std::int32_t* prev = rows - P;
      while (from < P - 1 && rows[from] == prev[from]) ++from;
    }
    // dst[i] is the value at step c0 + i.
    double* dst = out + (u - first) * outStride + (c0 - colBase);
    if (P == 1) std::memcpy(dst, Weighted(rows[0]) + c0, sizeof(double) * n);
    for (int p = std::max(from, 1); p < P; ++p) {
      // Level 0 is the first class's row itself; the others are sums.
      const double* before = p == 1 ? Weighted(rows[0]) + c0 : scratch + (p - 1) * stride + c0;
      double* sum = p == P - 1 ? dst : scratch + p * stride + c0;
      AddRows(before, Weighted(rows[p]) + c0, sum, n);
    }
    // The combined value is missing wherever any class's G is.
    for (int ch = static_cast<int>(c0 / plan_.chunk); ch * plan_.chunk < c1; ++ch) {
      bool odd = false;
      for (int p = 0; p < P; ++p) {
        odd = odd || rowChunkOdd_[static_cast<std::size_t>(rows[p]) * plan_.chunks + ch] != 0;
      }
      if (!odd && chunkGap_[ch] == 0) continue;
      const long ca = std::max(c0, ch * plan_.chunk);
      const long cb = std::min(c1, (ch + 1) * plan_.chunk);
      if (!odd) {
        // Only the gaps: the steps between the chunk's runs.
        const long start = ch * plan_.chunk;
        const std::int32_t* runs =
            gapRuns_.data() + static_cast<std::size_t>(ch) * (plan_.chunk + 2);
        long gapBegin = start;
        for (int i = 0; i <= gapRunCount_[ch]; ++i) {
          const bool end = i == gapRunCount_[ch];
          const long gapEnd = end ? std::min(len, start + plan_.chunk) : start + runs[2 * i];
          for (long c = std::max(ca, gapBegin); c < std::min(cb, gapEnd); ++c) dst[c - c0] = M;
          if (!end) gapBegin = start + runs[2 * i + 1];
        }
        continue;
      }
      for (long c = ca; c < cb; ++c) {
        bool missing = gap_[c] != 0;
        for (int p = 0; p < P && odd && !missing; ++p) {
          const std::size_t r = static_cast<std::size_t>(rows[p]);
          missing = rowChunkOdd_[r * plan_.chunks + ch] != 0 && odd_.data()[r * stride + c] != 0;
        }
        if (missing) dst[c - c0] = M;
      }
    }
  }
}

// Day and year sums of up to kGroup tuples side by side, two to a vector:
// each tuple's sums are sequential in steps, so several at once hide the
// latency of the adds.
void Ensemble::ComputeTupleGroup(std::size_t base, int count, long t0, long c0, long c1,
                                 const double* rows, std::size_t rowStride, long colBase) {
  constexpr int kPairs = kGroup / 2;
  static_assert(kPairs == 4, "the piece loop below runs four pairs");
  // row[i][c - colBase] is the value of the group's tuple i (or of its last
  // one, for lanes beyond the count) at step c.
  const double* row[kGroup];
  for (int i = 0; i < kGroup; ++i) {
    row[i] = rows + static_cast<std::size_t>(std::min(i, count - 1)) * rowStride;
  }
  V2 daySum[kPairs], yearSum[kPairs];
  std::int64_t dayCount[kGroup], yearCount[kGroup];
  for (int i = 0; i < kGroup; ++i) {
    const std::size_t u = base + static_cast<std::size_t>(std::min(i, count - 1));
    daySum[i / 2][i % 2] = daySum_[u];
    yearSum[i / 2][i % 2] = yearSum_[u];
    dayCount[i] = dayCount_[u];
    yearCount[i] = yearCount_[u];
  }
  const long firstDay = t0 / D_;
  const long firstYear = t0 / Y_;
  long c = c0;
  while (c < c1) {
    const long t = t0 + c;
    const long dayEnd = (t / D_) * D_ + D_ - 1;  // global step
    const long chunkEnd = (c / plan_.chunk + 1) * plan_.chunk;
    const long end = std::min({c1, dayEnd - t0 + 1, chunkEnd});
    const long start = c;
    // The eight sums live in registers through the piece.
    V2 d0 = daySum[0], d1 = daySum[1], d2 = daySum[2], d3 = daySum[3];
    V2 y0 = yearSum[0], y1 = yearSum[1], y2 = yearSum[2], y3 = yearSum[3];
    I2 missing = {};
    for (; c + 2 <= end; c += 2) {
      SumPairTwoSteps(row[0] + (c - colBase), row[1] + (c - colBase), d0, y0, missing);
      SumPairTwoSteps(row[2] + (c - colBase), row[3] + (c - colBase), d1, y1, missing);
      SumPairTwoSteps(row[4] + (c - colBase), row[5] + (c - colBase), d2, y2, missing);
      SumPairTwoSteps(row[6] + (c - colBase), row[7] + (c - colBase), d3, y3, missing);
    }
    if (c < end) {
      SumPairOneStep(row[0] + (c - colBase), row[1] + (c - colBase), d0, y0, missing);
      SumPairOneStep(row[2] + (c - colBase), row[3] + (c - colBase), d1, y1, missing);
      SumPairOneStep(row[4] + (c - colBase), row[5] + (c - colBase), d2, y2, missing);
      SumPairOneStep(row[6] + (c - colBase), row[7] + (c - colBase), d3, y3, missing);
      ++c;
    }
    daySum[0] = d0, daySum[1] = d1, daySum[2] = d2, daySum[3] = d3;
    yearSum[0] = y0, yearSum[1] = y1, yearSum[2] = y2, yearSum[3] = y3;
    // Present values in this piece: all of them, unless one was missing;
    // then count them again (rare), and the gaps, which every tuple has.
    const int ch = static_cast<int>(start / plan_.chunk);
    const bool firstPiece = start % plan_.chunk == 0;
    const bool anyMissing = (missing[0] | missing[1]) != 0;
    std::int64_t open = end - start;
    if (anyMissing) {
      for (long cc = start; cc < end; ++cc) open -= gap_[cc] != 0 ? 1 : 0;
    }
    for (int i = 0; i < kGroup; ++i) {
      std::int64_t present = end - start;
      if (anyMissing) {
        for (long cc = start; cc < end; ++cc) present -= row[i][cc - colBase] == M ? 1 : 0;
      }
      dayCount[i] += present;
      yearCount[i] += present;
      if (i < count) {
        // A chunk split by a day end is seen in several pieces: the first
        // sets its flags, the others can only clear them.
        std::uint8_t& flag = tileChunkClean_[(base + i) * plan_.chunks + ch];
        flag = (firstPiece || flag != 0) && present == open ? 1 : 0;
      }
    }
    const long last = t0 + end - 1;
    if (last == dayEnd) {
      for (int i = 0; i < count; ++i) {
        const double sum = daySum[i / 2][i % 2];
        dayValue_[static_cast<std::size_t>(last / D_ - firstDay) * tuples_ + base + i] =
            dayCount[i] > 0 ? sum / static_cast<double>(dayCount[i]) : M;
      }
      for (int pr = 0; pr < kPairs; ++pr) daySum[pr] = V2{0, 0};
      for (int i = 0; i < kGroup; ++i) dayCount[i] = 0;
    }
    if (last % Y_ == Y_ - 1) {
      for (int i = 0; i < count; ++i) {
        const double sum = yearSum[i / 2][i % 2];
        yearValue_[static_cast<std::size_t>(last / Y_ - firstYear) * tuples_ + base + i] =
            yearCount[i] > 0 ? sum / static_cast<double>(yearCount[i]) : M;
      }
      for (int pr = 0; pr < kPairs; ++pr) yearSum[pr] = V2{0, 0};
      for (int i = 0; i < kGroup; ++i) yearCount[i] = 0;
    }
  }
  for (int i = 0; i < count; ++i) {
    const std::size_t u = base + i;
    daySum_[u] = daySum[i / 2][i % 2];
    yearSum_[u] = yearSum[i / 2][i % 2];
    dayCount_[u] = dayCount[i];
    yearCount_[u] = yearCount[i];
  }
}

// Every member, in member order, adds its tuple's values over one chunk of
// steps into the per-step sums; then those statistics are finished.
void Ensemble::StepStatsItem(int worker, int chunk, long t0, long len) {
  const long ca = std::min(len, chunk * plan_.chunk);
  const long cb = std::min(len, ca + plan_.chunk);
  if (ca >= cb) return;
  const long n = cb - ca;
  const std::size_t chunks = static_cast<std::size_t>(plan_.chunks);
  double* s = stepSum_.data() + ca;
  double* q = stepSquares_.data() + ca;
  std::int64_t* k = stepCount_.data() + ca;
  std::fill(s, s + n, 0.0);
  std::fill(q, q + n, 0.0);
  std::fill(k, k + n, 0);
  std::int64_t clean = 0;  // members with values at every step but the gaps
  const double* tile;
  std::size_t stride;
  if (localRows_) {
    double* own = chunkRows_.data() + static_cast<std::size_t>(worker) * tuples_ * chunkStride_;
    TupleRows(0, 0, tuples_, ca, cb, len, own, chunkStride_, ca, Scratch(worker));
    tile = own;
    stride = chunkStride_;
  } else {
    tile = tile_.data() + ca;
    stride = static_cast<std::size_t>(stride_);
  }
  const std::uint8_t* flags = tileChunkClean_.data() + chunk;
  const std::int32_t* runs = gapRuns_.data() + static_cast<std::size_t>(chunk) * (plan_.chunk + 2);
  const int runCount = gapRunCount_[chunk];
  auto one = [&](long m) {
    const std::size_t u = static_cast<std::size_t>(memberTuple_[m]);
    const double* row = tile + u * stride;
    if (flags[u * chunks]) {
      for (int i = 0; i < runCount; ++i) {
        const long b = runs[2 * i];
        AddClean(row + b, s + b, q + b, runs[2 * i + 1] - b);
      }
      ++clean;
    } else {
      AddMasked(row, s, q, k, n);
    }
  };
  long m = 0;
  for (; m + 4 <= members_; m += 4) {
    const std::size_t u[4] = {static_cast<std::size_t>(memberTuple_[m]),
                              static_cast<std::size_t>(memberTuple_[m + 1]),
                              static_cast<std::size_t>(memberTuple_[m + 2]),
                              static_cast<std::size_t>(memberTuple_[m + 3])};
    if (flags[u[0] * chunks] && flags[u[1] * chunks] && flags[u[2] * chunks] &&
        flags[u[3] * chunks]) {
      for (int i = 0; i < runCount; ++i) {
        const long b = runs[2 * i];
        AddClean4(tile + u[0] * stride + b, tile + u[1] * stride + b, tile + u[2] * stride + b,
                  tile + u[3] * stride + b, s + b, q + b, runs[2 * i + 1] - b);
      }
      clean += 4;
    } else {
      for (int i = 0; i < 4; ++i) one(m + i);
    }
  }
  for (; m < members_; ++m) one(m);
  for (long c = 0; c < n; ++c) {
    const std::int64_t present = k[c] + (gap_[ca + c] != 0 ? 0 : clean);
    FinishStats(present, s[c], q[c], results_->stepMean[t0 + ca + c],
                results_->stepStdev[t0 + ca + c]);
  }
}

// One day's or one year's values of every member, in member order.
void Ensemble::ReduceItem(const std::vector<double>& values, long local, long index,
                          std::vector<double>& mean, std::vector<double>& stdev) {
  const double* v = values.data() + static_cast<std::size_t>(local) * tuples_;
  std::int64_t k = 0;
  double s = 0, q = 0;
  for (long m = 0; m < members_; ++m) {
    const double x = v[memberTuple_[m]];
    if (x != M) {
      k += 1;
      s += x;
      q += x * x;
    }
  }
  FinishStats(k, s, q, mean[index], stdev[index]);
}

}  // namespace

void ComputeEnsembleStats(const std::vector<std::vector<double>>& members,
                          std::vector<double>& mean, std::vector<double>& stdev) {
  mean.clear();
  stdev.clear();
  if (members.empty()) return;
  const std::size_t length = members[0].size();
  std::vector<double> s(length, 0.0), q(length, 0.0);
  std::vector<std::int64_t> k(length, 0);
  // Member by member, so each index still sums in member order.
  for (const std::vector<double>& member : members) {
    // A shorter member counts as missing where it has no value.
    const long count = static_cast<long>(std::min(length, member.size()));
    AddMasked(member.data(), s.data(), q.data(), k.data(), count);
  }
  mean.resize(length);
  stdev.resize(length);
  for (std::size_t i = 0; i < length; ++i) FinishStats(k[i], s[i], q[i], mean[i], stdev[i]);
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

  // Past a few hundred, more threads would only wait for items.
  int threads = std::min(options.threads, kMaxThreads);
  if (threads <= 0) {
    threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Each item of step statistics runs through all members; with few of
    // them the items are short, and waiting for one another and fetching
    // each other's rows would cost the threads more than they save.
    threads = static_cast<int>(std::min<long>(threads, std::max(1L, members / kMembersPerThread)));
  }
  Ensemble ensemble(settings, forcing, fractions, lists, draws, members);
  draws = {};
  ensemble.Run(threads, options, results);
}

}  // namespace qsf
