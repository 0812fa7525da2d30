// The streaming bootstrap ensemble.
//
// Members are never stored. All draws are made up front on the calling
// thread, so the generator sequence is the same whatever the thread count.
// Members that drew the same set for every class ("tuples") have identical
// series, so each distinct tuple's step values, day sums and year sums are
// computed once, and only the per-step count, sum and sum of squares are
// accumulated per member, in member order. The series is processed in
// segments of steps; within a segment
//   A  the weighted class series of every drawn set are computed (split by
//      steps across threads),
//   B  every tuple's combined step values, and its day and year sums, which
//      run on from segment to segment (split by tuples), then
//   C  every member adds its tuple's values into the per-step sums (split by
//      steps), and the daily and annual values into theirs (split by days).
// Every sum is formed in exactly the order of the plain algorithm, so the
// results are the same bits for any thread count or segment size.
#include "engine/ensemble.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>

namespace qsf {
namespace {

constexpr double M = MISSING_VALUE;

std::uint32_t drawState = 1;

// These helpers never cross a library boundary, so the note that a 32-byte
// vector is passed differently with and without AVX does not concern them.
#pragma GCC diagnostic ignored "-Wpsabi"

// Four doubles at a time. The compiler maps these onto whatever vector unit
// the target has; each lane is an ordinary rounded double operation.
typedef double V4 __attribute__((vector_size(32)));
typedef std::int64_t I4 __attribute__((vector_size(32)));

inline V4 Load(const double* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(double* p, V4 v) { std::memcpy(p, &v, sizeof v); }
inline I4 LoadI(const std::int64_t* p) {
  I4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void StoreI(std::int64_t* p, I4 v) { std::memcpy(p, &v, sizeof v); }
inline V4 Splat(double x) { return V4{x, x, x, x}; }
inline I4 IsM(V4 x) { return (I4)(x == Splat(M)); }
inline I4 NotM(V4 x) { return (I4)(x != Splat(M)); }
inline V4 Keep(V4 x, I4 mask) { return (V4)((I4)x & mask); }
inline V4 Select(I4 mask, V4 a, V4 b) { return (V4)(((I4)a & mask) | ((I4)b & ~mask)); }
inline bool Any(I4 m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }

// Accumulators start at +0 and so are never -0; adding +0 for a skipped
// value therefore leaves them unchanged bit for bit, which lets the masked
// loops below add a zeroed lane instead of branching.

// s[i] += x[i], q[i] += x[i]·x[i] for a run free of missing values.
void AddClean(const double* x, double* s, double* q, long n) {
  long i = 0;
  for (; i + 8 <= n; i += 8) {
    const V4 a = Load(x + i);
    const V4 b = Load(x + i + 4);
    Store(s + i, Load(s + i) + a);
    Store(s + i + 4, Load(s + i + 4) + b);
    Store(q + i, Load(q + i) + a * a);
    Store(q + i + 4, Load(q + i + 4) + b * b);
  }
  for (; i < n; ++i) {
    s[i] += x[i];
    q[i] += x[i] * x[i];
  }
}

// The same, skipping missing values and counting the others.
void AddMasked(const double* x, double* s, double* q, std::int64_t* k, long n) {
  long i = 0;
  for (; i + 4 <= n; i += 4) {
    const V4 a = Load(x + i);
    const I4 present = NotM(a);
    const V4 kept = Keep(a, present);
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

// Mean and one-pass sample standard deviation of k values with sum s and
// sum of squares q. A variance that rounds below zero (equal or nearly equal
// values) means no spread, so it gives 0 rather than a not-a-number.
inline void FinishStats(std::int64_t k, double s, double q, double& mean, double& stdev) {
  mean = k > 0 ? s / static_cast<double>(k) : M;
  if (k > 1) {
    const double variance =
        (q - (s * s) / static_cast<double>(k)) / static_cast<double>(k - 1);
    stdev = variance < 0 ? 0.0 : std::sqrt(variance);
  } else {
    stdev = M;
  }
}

bool TakesPart(const RunSettings& settings, const ParameterLibrary& library, LandCoverClass c) {
  if (!(settings.fractionOf(c) > 0) || library.list(c).empty()) return false;
  switch (c) {
    case LandCoverClass::VEG:
      return settings.detailedVegetation == 0;
    case LandCoverClass::TREE:
    case LandCoverClass::GRASS:
    case LandCoverClass::CROP:
      return settings.detailedVegetation == 1;
    default:
      return true;
  }
}

// Sizes of the work pieces. None of them changes any result.
struct Plan {
  int threads = 1;
  long segment = 1;  // steps per segment
  long chunk = 1;    // steps per column chunk (the unit of the missing-value flags)
  int chunks = 1;    // chunks per segment
  long maxDays = 1;  // day ends a segment can hold
  long maxYears = 1;

  // The columns of thread j are chunks [FirstChunk(j), FirstChunk(j + 1)).
  int FirstChunk(int j) const { return static_cast<int>(static_cast<long>(chunks) * j / threads); }
};

// Steps per thread per segment: long enough to amortise the per-member
// overhead, short enough that a thread's share of the tuple values stays in
// its own cache.
constexpr long kStepsPerThread = 256;
// Upper bound on the per-segment buffers, whatever the number of tuples.
constexpr double kSegmentBudgetBytes = 48.0 * 1024 * 1024;

Plan MakePlan(int threads, long n, long D, long Y, std::size_t tuples, std::size_t rows) {
  Plan plan;
  plan.threads = threads;
  long segment = std::min(n, threads * kStepsPerThread);
  const double bytesPerStep = 8.0 * static_cast<double>(tuples + 2 * rows) + 64.0;
  const long cap = static_cast<long>(std::max(1.0, kSegmentBudgetBytes / bytesPerStep));
  // Never below a few dozen steps: then the buffers still grow only
  // linearly with the tuples, and the per-segment overhead stays small.
  segment = std::max(std::min(n, 64L), std::min(segment, cap));
  const long wanted = std::min<long>(segment, 2L * threads);
  plan.chunk = (segment + wanted - 1) / wanted;
  plan.chunks = static_cast<int>((segment + plan.chunk - 1) / plan.chunk);
  plan.segment = segment;
  plan.maxDays = segment / D + 1;
  plan.maxYears = segment / Y + 1;
  return plan;
}

class Ensemble {
 public:
  Ensemble(const RunSettings& settings, const ForcingSeries& forcing,
           const std::vector<double>& fractions,
           const std::vector<const std::vector<CoefficientSet>*>& lists,
           const std::vector<std::int32_t>& draws, long members);

  void Run(int threads, const EnsembleOptions& options, ResultSeries& results);

 private:
  void Work(int j);
  void ComputeClassRows(int j, long t0, long len);
  void ComputeTuples(int j, long t0, long len);
  void ComputeTupleGroup(int count, long t0, long len, std::int32_t tupleBase);
  void AccumulateMembers(int j, long t0, long len);
  void Sync() {
    if (barrier_) barrier_->arrive_and_wait();
  }

  const std::vector<double>& flux_;
  const long n_;
  const long D_, Y_;
  const int h_;
  const int parts_;
  const long members_;

  // Distinct tuples in lexicographic order of their rows, so that
  // neighbours share the longest prefix of partial sums.
  std::vector<std::int32_t> tupleRows_;     // tuples × parts: row of each class's set
  std::vector<std::int32_t> memberTuple_;   // members
  std::size_t tuples_ = 0;
  // One row per drawn (class, set).
  std::vector<CoefficientSet> rowSet_;
  std::vector<double> rowFraction_;
  std::size_t rows_ = 0;

  Plan plan_;
  long stride_ = 0;  // doubles per buffered row, >= plan_.segment, a multiple of 4

  // Per segment.
  std::vector<double> rate_;                 // stride
  std::vector<std::int64_t> fluxMissing_;    // stride
  std::vector<double> weighted_;             // rows × stride: set's G × fraction
  std::vector<std::int64_t> rowMissing_;     // rows × stride: all ones where G is missing
  std::vector<std::uint8_t> rowChunkMissing_;  // rows × chunks
  std::vector<double> tile_;                 // tuples × stride: combined step values
  std::vector<std::uint8_t> tileChunkClean_; // tuples × chunks: no missing value in chunk
  std::vector<double> dayValue_;             // maxDays × tuples
  std::vector<double> yearValue_;            // maxYears × tuples
  std::vector<double> prefix_;               // threads × parts × stride
  std::vector<std::int64_t> prefixMissing_;  // threads × parts × stride
  std::vector<double> stepSum_, stepSquares_;
  std::vector<std::int64_t> stepCount_;
  std::vector<std::int64_t> chunkCleanCount_;

  // Carried from segment to segment.
  std::vector<double> daySum_, yearSum_;            // tuples
  std::vector<std::int64_t> dayCount_, yearCount_;  // tuples

  ResultSeries* results_ = nullptr;
  const EnsembleOptions* options_ = nullptr;
  std::optional<std::barrier<>> barrier_;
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
    const int cmp = std::memcmp(drawsOf(a), drawsOf(b), sizeof(std::int32_t) * P);
    if (cmp != 0) {
      return std::lexicographical_compare(drawsOf(a), drawsOf(a) + P, drawsOf(b), drawsOf(b) + P);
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

  // Buffers are sized for the requested thread count; a smaller count (if
  // threads cannot be started) needs no more.
  plan_ = MakePlan(threads, n_, D_, Y_, tuples_, rows_);
  stride_ = (plan_.segment + 3) / 4 * 4;
  const std::size_t stride = static_cast<std::size_t>(stride_);
  const std::size_t chunks = static_cast<std::size_t>(plan_.chunks);
  rate_.resize(stride);
  fluxMissing_.resize(stride);
  weighted_.resize(rows_ * stride);
  rowMissing_.resize(rows_ * stride);
  rowChunkMissing_.resize(rows_ * chunks);
  tile_.resize(tuples_ * stride);
  tileChunkClean_.resize(tuples_ * chunks);
  dayValue_.resize(static_cast<std::size_t>(plan_.maxDays) * tuples_);
  yearValue_.resize(static_cast<std::size_t>(plan_.maxYears) * tuples_);
  prefix_.resize(static_cast<std::size_t>(threads) * parts_ * stride);
  prefixMissing_.resize(static_cast<std::size_t>(threads) * parts_ * stride);
  stepSum_.resize(stride);
  stepSquares_.resize(stride);
  stepCount_.resize(stride);
  chunkCleanCount_.resize(chunks);
  daySum_.assign(tuples_, 0.0);
  yearSum_.assign(tuples_, 0.0);
  dayCount_.assign(tuples_, 0);
  yearCount_.assign(tuples_, 0);

  // Helpers wait for the word to go: 1 to run, -1 to leave at once.
  std::atomic<int> go{0};
  std::vector<std::thread> helpers;
  bool started = true;
  try {
    for (int j = 1; j < threads; ++j) {
      helpers.emplace_back([this, j, &go] {
        go.wait(0);
        if (go.load() > 0) Work(j);
      });
    }
  } catch (const std::system_error&) {
    started = false;
  }
  if (!started) {
    go = -1;
    go.notify_all();
    for (std::thread& t : helpers) t.join();
    helpers.clear();
    threads = 1;
    plan_ = MakePlan(1, n_, D_, Y_, tuples_, rows_);
  }
  if (threads > 1) barrier_.emplace(threads);
  go = 1;
  go.notify_all();
  Work(0);
  for (std::thread& t : helpers) t.join();
  barrier_.reset();
}

void Ensemble::Work(int j) {
  const long segment = plan_.segment;
  for (long t0 = 0; t0 < n_; t0 += segment) {
    const long len = std::min(segment, n_ - t0);
    ComputeClassRows(j, t0, len);
    Sync();
    ComputeTuples(j, t0, len);
    Sync();
    AccumulateMembers(j, t0, len);
    Sync();
    if (j == 0 && options_->progress) {
      const long t1 = t0 + len;
      options_->progress(static_cast<int>(static_cast<long long>(members_) * t1 / n_),
                         static_cast<int>(members_));
    }
  }
}

// G × fraction of every drawn set over this thread's columns of the segment,
// by the class flux formula, and where G is missing.
void Ensemble::ComputeClassRows(int j, long t0, long len) {
  const long a = std::min(len, plan_.FirstChunk(j) * plan_.chunk);
  const long b = std::min(len, plan_.FirstChunk(j + 1) * plan_.chunk);
  if (a >= b) return;
  const double* X = flux_.data();
  const long h = h_;
  for (long c = a; c < b; ++c) {
    const long t = t0 + c;
    const long lo = t - h;
    const long hi = t + h;
    double rate;
    if (lo < 0 || hi > n_ - 1) {
      rate = 0;
    } else if (X[lo] == M || X[hi] == M) {
      rate = M;
    } else {
      rate = (X[hi] - X[lo]) * 0.5;
    }
    rate_[c] = rate;
    // A rate that comes out equal to the marker counts as missing too.
    fluxMissing_[c] = (X[t] == M || rate == M) ? -1 : 0;
  }
  const std::size_t stride = static_cast<std::size_t>(stride_);
  for (std::size_t r = 0; r < rows_; ++r) {
    const CoefficientSet& set = rowSet_[r];
    const double f = rowFraction_[r];
    const V4 a1 = Splat(set.a1), a2 = Splat(set.a2), a3 = Splat(set.a3), fv = Splat(f);
    double* w = weighted_.data() + r * stride;
    std::int64_t* wm = rowMissing_.data() + r * stride;
    for (int ch = plan_.FirstChunk(j); ch < plan_.FirstChunk(j + 1); ++ch) {
      const long ca = std::min(len, ch * plan_.chunk);
      const long cb = std::min(len, ca + plan_.chunk);
      I4 any = {0, 0, 0, 0};
      long c = ca;
      for (; c + 4 <= cb; c += 4) {
        const V4 x = Load(X + t0 + c);
        const V4 p1 = x * a1;
        const V4 p2 = Load(rate_.data() + c) * a2;
        const V4 g = Select(LoadI(fluxMissing_.data() + c), Splat(M), (p1 + p2) + a3);
        const I4 gm = IsM(g);
        Store(w + c, g * fv);
        StoreI(wm + c, gm);
        any |= gm;
      }
      bool missing = Any(any);
      for (; c < cb; ++c) {
        double g = M;
        if (fluxMissing_[c] == 0) {
          const double p1 = X[t0 + c] * set.a1;
          const double p2 = rate_[c] * set.a2;
          g = (p1 + p2) + set.a3;
        }
        w[c] = g * f;
        wm[c] = g == M ? -1 : 0;
        missing = missing || g == M;
      }
      rowChunkMissing_[r * plan_.chunks + ch] = missing ? 1 : 0;
    }
  }
}

// Combined step values of this thread's tuples, and their day and year sums.
void Ensemble::ComputeTuples(int j, long t0, long len) {
  const std::size_t u0 = tuples_ * j / plan_.threads;
  const std::size_t u1 = tuples_ * (j + 1) / plan_.threads;
  const int P = parts_;
  const std::size_t stride = static_cast<std::size_t>(stride_);
  double* scratch = prefix_.data() + static_cast<std::size_t>(j) * P * stride;
  std::int64_t* scratchMissing = prefixMissing_.data() + static_cast<std::size_t>(j) * P * stride;
  // Partial sums of the classes up to each level, with where a class so far
  // is missing (null when none is in this segment).
  std::array<const double*, kClassCount> level{};
  std::array<const std::int64_t*, kClassCount> levelMissing{};
  constexpr int kGroup = 4;

  for (std::size_t g0 = u0; g0 < u1; g0 += kGroup) {
    const int count = static_cast<int>(std::min<std::size_t>(kGroup, u1 - g0));
    for (int i = 0; i < count; ++i) {
      const std::size_t u = g0 + i;
      const std::int32_t* rows = tupleRows_.data() + u * P;
      int from = 0;
      if (u > u0) {
        const std::int32_t* prev = rows - P;
        while (from < P - 1 && rows[from] == prev[from]) ++from;
      }
      for (int p = from; p < P; ++p) {
        const std::size_t r = static_cast<std::size_t>(rows[p]);
        const double* w = weighted_.data() + r * stride;
        bool rowMiss = false;
        for (int ch = 0; ch < plan_.chunks; ++ch) {
          rowMiss = rowMiss || rowChunkMissing_[r * plan_.chunks + ch] != 0;
        }
        const std::int64_t* wm = rowMiss ? rowMissing_.data() + r * stride : nullptr;
        const bool last = p == P - 1;
        if (p == 0 && !last) {
          level[0] = w;
          levelMissing[0] = wm;
          continue;
        }
        double* out = last ? tile_.data() + u * stride : scratch + p * stride;
        const double* before = p == 0 ? nullptr : level[p - 1];
        const std::int64_t* beforeMissing = p == 0 ? nullptr : levelMissing[p - 1];
        std::int64_t* outMissing = nullptr;
        if (wm != nullptr || beforeMissing != nullptr) outMissing = scratchMissing + p * stride;
        long c = 0;
        for (; c + 4 <= len; c += 4) {
          const V4 v = before ? Load(before + c) + Load(w + c) : Load(w + c);
          I4 m = {0, 0, 0, 0};
          if (wm) m |= LoadI(wm + c);
          if (beforeMissing) m |= LoadI(beforeMissing + c);
          if (last) {
            Store(out + c, outMissing ? Select(m, Splat(M), v) : v);
          } else {
            Store(out + c, v);
            if (outMissing) StoreI(outMissing + c, m);
          }
        }
        for (; c < len; ++c) {
          const double v = before ? before[c] + w[c] : w[c];
          const bool m = (wm && wm[c] != 0) || (beforeMissing && beforeMissing[c] != 0);
          if (last) {
            out[c] = m ? M : v;
          } else {
            out[c] = v;
            if (outMissing) outMissing[c] = m ? -1 : 0;
          }
        }
        level[p] = out;
        levelMissing[p] = outMissing;
      }
    }
    ComputeTupleGroup(count, t0, len, static_cast<std::int32_t>(g0));
  }
}

// Day and year sums of up to four tuples side by side: each tuple's sums are
// sequential in steps, so running four at once hides the add latency.
void Ensemble::ComputeTupleGroup(int count, long t0, long len, std::int32_t tupleBase) {
  const std::size_t stride = static_cast<std::size_t>(stride_);
  const std::size_t base = static_cast<std::size_t>(tupleBase);
  const double* row[4];
  for (int i = 0; i < 4; ++i) {
    row[i] = tile_.data() + (base + static_cast<std::size_t>(std::min(i, count - 1))) * stride;
  }
  V4 daySum, yearSum;
  I4 dayCount, yearCount;
  for (int i = 0; i < 4; ++i) {
    const std::size_t u = base + std::min(i, count - 1);
    daySum[i] = daySum_[u];
    yearSum[i] = yearSum_[u];
    dayCount[i] = dayCount_[u];
    yearCount[i] = yearCount_[u];
  }
  const long firstDay = t0 / D_;
  const long firstYear = t0 / Y_;
  long c = 0;
  while (c < len) {
    const long t = t0 + c;
    const long dayEnd = (t / D_) * D_ + D_ - 1;  // global step
    const long chunkEnd = (c / plan_.chunk + 1) * plan_.chunk;
    const long end = std::min({len, dayEnd - t0 + 1, chunkEnd});
    I4 clean = {-1, -1, -1, -1};
    const long start = c;
    for (; c < end; ++c) {
      const V4 x = {row[0][c], row[1][c], row[2][c], row[3][c]};
      const I4 present = NotM(x);
      const V4 kept = Keep(x, present);
      daySum += kept;
      yearSum += kept;
      dayCount -= present;
      yearCount -= present;
      clean &= present;
    }
    // A chunk split by a day end is seen in several pieces: the first sets
    // its flags, the others can only clear them.
    const int ch = static_cast<int>(start / plan_.chunk);
    const bool firstPiece = start % plan_.chunk == 0;
    for (int i = 0; i < count; ++i) {
      std::uint8_t& flag = tileChunkClean_[(base + i) * plan_.chunks + ch];
      flag = (firstPiece || flag != 0) && clean[i] != 0 ? 1 : 0;
    }
    const long last = t0 + end - 1;
    if (last == dayEnd) {
      for (int i = 0; i < count; ++i) {
        dayValue_[static_cast<std::size_t>(last / D_ - firstDay) * tuples_ + base + i] =
            dayCount[i] > 0 ? daySum[i] / static_cast<double>(dayCount[i]) : M;
      }
      daySum = V4{0, 0, 0, 0};
      dayCount = I4{0, 0, 0, 0};
    }
    if (last % Y_ == Y_ - 1) {
      for (int i = 0; i < count; ++i) {
        yearValue_[static_cast<std::size_t>(last / Y_ - firstYear) * tuples_ + base + i] =
            yearCount[i] > 0 ? yearSum[i] / static_cast<double>(yearCount[i]) : M;
      }
      yearSum = V4{0, 0, 0, 0};
      yearCount = I4{0, 0, 0, 0};
    }
  }
  for (int i = 0; i < count; ++i) {
    const std::size_t u = base + i;
    daySum_[u] = daySum[i];
    yearSum_[u] = yearSum[i];
    dayCount_[u] = dayCount[i];
    yearCount_[u] = yearCount[i];
  }
}

// Every member, in member order, adds its tuple's values into the per-step
// sums of this thread's columns and into the sums of the days and years this
// thread owns; then those statistics are finished.
void Ensemble::AccumulateMembers(int j, long t0, long len) {
  const int ch0 = plan_.FirstChunk(j);
  const int ch1 = plan_.FirstChunk(j + 1);
  const long a = std::min(len, ch0 * plan_.chunk);
  const long b = std::min(len, ch1 * plan_.chunk);
  const std::size_t stride = static_cast<std::size_t>(stride_);
  const std::size_t chunks = static_cast<std::size_t>(plan_.chunks);
  if (a < b) {
    std::fill(stepSum_.begin() + a, stepSum_.begin() + b, 0.0);
    std::fill(stepSquares_.begin() + a, stepSquares_.begin() + b, 0.0);
    std::fill(stepCount_.begin() + a, stepCount_.begin() + b, 0);
    for (int ch = ch0; ch < ch1; ++ch) chunkCleanCount_[ch] = 0;
    double* s = stepSum_.data();
    double* q = stepSquares_.data();
    std::int64_t* k = stepCount_.data();
    for (long m = 0; m < members_; ++m) {
      const std::size_t u = static_cast<std::size_t>(memberTuple_[m]);
      const double* row = tile_.data() + u * stride;
      const std::uint8_t* clean = tileChunkClean_.data() + u * chunks;
      for (int ch = ch0; ch < ch1; ++ch) {
        const long ca = std::min(len, ch * plan_.chunk);
        const long cb = std::min(len, ca + plan_.chunk);
        if (clean[ch]) {
          AddClean(row + ca, s + ca, q + ca, cb - ca);
          ++chunkCleanCount_[ch];
        } else {
          AddMasked(row + ca, s + ca, q + ca, k + ca, cb - ca);
        }
      }
    }
    for (int ch = ch0; ch < ch1; ++ch) {
      const long ca = std::min(len, ch * plan_.chunk);
      const long cb = std::min(len, ca + plan_.chunk);
      for (long c = ca; c < cb; ++c) {
        FinishStats(k[c] + chunkCleanCount_[ch], s[c], q[c],
                    results_->stepMean[t0 + c], results_->stepStdev[t0 + c]);
      }
    }
  }

  // Days and years that end in this segment, dealt out round the threads.
  auto reduce = [&](long first, long count, const std::vector<double>& values,
                    std::vector<double>& mean, std::vector<double>& stdev) {
    for (long d = j; d < count; d += plan_.threads) {
      const double* v = values.data() + static_cast<std::size_t>(d) * tuples_;
      std::int64_t kk = 0;
      double ss = 0, qq = 0;
      for (long m = 0; m < members_; ++m) {
        const double x = v[memberTuple_[m]];
        if (x != M) {
          kk += 1;
          ss += x;
          qq += x * x;
        }
      }
      FinishStats(kk, ss, qq, mean[first + d], stdev[first + d]);
    }
  };
  const long t1 = t0 + len;
  reduce(t0 / D_, t1 / D_ - t0 / D_, dayValue_, results_->dailyMean, results_->dailyStdev);
  reduce(t0 / Y_, t1 / Y_ - t0 / Y_, yearValue_, results_->annualMean, results_->annualStdev);
}

}  // namespace

int NextDraw() {
  drawState = drawState * 214013u + 2531011u;
  return static_cast<int>((drawState >> 16) & 0x7FFF);
}

namespace testing {
void SetDrawState(std::uint32_t state) { drawState = state; }
std::uint32_t DrawState() { return drawState; }
}  // namespace testing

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
  std::vector<std::int32_t> draws(static_cast<std::size_t>(members) * parts);
  for (std::size_t i = 0; i < draws.size(); ++i) {
    draws[i] = static_cast<std::int32_t>(static_cast<std::size_t>(NextDraw()) %
                                         lists[i % parts]->size());
  }
  if (forcing.flux.empty()) return;

  int threads = options.threads;
  if (threads <= 0) {
    threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Below this much work per thread, starting threads costs more than it saves.
    const double work = static_cast<double>(members) * static_cast<double>(forcing.flux.size());
    threads = static_cast<int>(std::min<double>(threads, std::max(1.0, work / 2.0e5)));
  }
  Ensemble ensemble(settings, forcing, fractions, lists, draws, members);
  draws = {};
  ensemble.Run(threads, options, results);
}

}  // namespace qsf
