// Phase B's day and year sums and phase C's member sums of the streaming
// ensemble, and the worker loop that runs all phases. Included, once per
// vector width, by the units that build Ensemble::Work<W>.
#ifndef QSF_ENGINE_ENSEMBLE_SUMS_H_
#define QSF_ENGINE_ENSEMBLE_SUMS_H_

#include <algorithm>
#include <cstdint>
#include <utility>

#include "engine/ensemble_internal.h"
#include "engine/ensemble_rows.h"
#include "engine/ensemble_stats.h"
#include "engine/simd.h"

namespace qsf::ensemble {

// Steps off and off + 1 (S = 2) or off alone (S = 1) of the P tuples of
// vector v, one tuple per lane, added in step order; missing values add +0,
// and `missing` becomes non-zero in a lane that met one (counting rather
// than or-ing keeps it in vector registers).
template <int P, int S>
__attribute__((always_inline)) inline void SumSteps(const double* const* row, int v, long off,
                                                    simd::VD<P>& day, simd::VD<P>& year,
                                                    simd::VI<P>& missing) {
  const simd::VD<P> m = simd::Splat<P>(M);
  simd::VD<P> x[S];
  if constexpr (P == 1) {
    for (int s = 0; s < S; ++s) x[s] = row[v][off + s];
  } else if constexpr (P == 2 && S == 2) {
    const simd::VD<2> a = simd::Load<2>(row[2 * v] + off);
    const simd::VD<2> b = simd::Load<2>(row[2 * v + 1] + off);
    x[0] = __builtin_shufflevector(a, b, 0, 2);
    x[1] = __builtin_shufflevector(a, b, 1, 3);
  } else if constexpr (P == 2) {
    x[0] = simd::VD<2>{row[2 * v][off], row[2 * v + 1][off]};
  } else if constexpr (S == 2) {
    // Two steps of tuples 0 and 2, and of 1 and 3, then one unpack per
    // step within each half: lanes 0..3 hold tuples 0..3.
    const double* const* r = row + 4 * v;
    const simd::VD<4> ac =
        __builtin_shufflevector(simd::Load<2>(r[0] + off), simd::Load<2>(r[2] + off), 0, 1, 2, 3);
    const simd::VD<4> bd =
        __builtin_shufflevector(simd::Load<2>(r[1] + off), simd::Load<2>(r[3] + off), 0, 1, 2, 3);
    x[0] = __builtin_shufflevector(ac, bd, 0, 4, 2, 6);
    x[1] = __builtin_shufflevector(ac, bd, 1, 5, 3, 7);
  } else {
    const double* const* r = row + 4 * v;
    x[0] = simd::VD<4>{r[0][off], r[1][off], r[2][off], r[3][off]};
  }
  for (int s = 0; s < S; ++s) {
    const simd::VI<P> e = simd::Equal<P>(x[s], m);
    const simd::VD<P> k = simd::Keep<P>(x[s], ~e);
    day += k;
    year += k;
    missing += e;
  }
}

template <int P, int S, std::size_t... V>
__attribute__((always_inline)) inline void SumGroupSteps(const double* const* row, long off,
                                                         simd::VD<P>* day, simd::VD<P>* year,
                                                         simd::VI<P>& missing,
                                                         std::index_sequence<V...>) {
  (SumSteps<P, S>(row, static_cast<int>(V), off, day[V], year[V], missing), ...);
}

// Day and year sums of up to GroupSize tuples side by side, P to a vector:
// each tuple's sums are sequential in steps, so several at once hide the
// latency of the adds.
template <int W>
void Ensemble::TupleGroupSums(std::size_t base, int count, long t0, long c0, long c1,
                              const double* rows, std::size_t rowStride, long colBase) {
  constexpr int P = GroupLanes<W>();
  constexpr int G = GroupSize<W>();
  constexpr int NV = G / P;
  // row[i][c - colBase] is the value of the group's tuple i (or of its last
  // one, for lanes beyond the count) at step c.
  const double* row[G];
  for (int i = 0; i < G; ++i) {
    row[i] = rows + static_cast<std::size_t>(std::min(i, count - 1)) * rowStride;
  }
  alignas(64) double daySum[G], yearSum[G];
  std::int64_t dayCount[G], yearCount[G];
  for (int i = 0; i < G; ++i) {
    const std::size_t u = base + static_cast<std::size_t>(std::min(i, count - 1));
    daySum[i] = daySum_[u];
    yearSum[i] = yearSum_[u];
    dayCount[i] = dayCount_[u];
    yearCount[i] = yearCount_[u];
  }
  const long D = stepsPerDay_, Y = stepsPerYear_;
  const long firstDay = t0 / D;
  const long firstYear = t0 / Y;
  long c = c0;
  while (c < c1) {
    const long t = t0 + c;
    const long dayEnd = (t / D) * D + D - 1;  // global step
    const long chunkEnd = (c / plan_.chunk + 1) * plan_.chunk;
    const long end = std::min({c1, dayEnd - t0 + 1, chunkEnd});
    const long start = c;
    // The sums live in registers through the piece.
    simd::VD<P> day[NV], year[NV];
    for (int v = 0; v < NV; ++v) {
      day[v] = simd::Load<P>(daySum + v * P);
      year[v] = simd::Load<P>(yearSum + v * P);
    }
    simd::VI<P> missing{};
    for (; c + 2 <= end; c += 2) {
      SumGroupSteps<P, 2>(row, c - colBase, day, year, missing, std::make_index_sequence<NV>());
    }
    if (c < end) {
      SumGroupSteps<P, 1>(row, c - colBase, day, year, missing, std::make_index_sequence<NV>());
      ++c;
    }
    for (int v = 0; v < NV; ++v) {
      simd::Store<P>(daySum + v * P, day[v]);
      simd::Store<P>(yearSum + v * P, year[v]);
    }
    // Present values in this piece: all but the gaps (+0 in every tuple),
    // unless one was missing; then count them again (rare).
    const int ch = static_cast<int>(start / plan_.chunk);
    const bool firstPiece = start % plan_.chunk == 0;
    const bool anyMissing = simd::Any<P>(missing);
    std::int64_t open = end - start;
    if (chunkHasGap_[ch] != 0) {
      for (long cc = start; cc < end; ++cc) open -= gap_[cc] != 0 ? 1 : 0;
    }
    for (int i = 0; i < G; ++i) {
      std::int64_t present = open;
      if (anyMissing) {
        for (long cc = start; cc < end; ++cc) present -= row[i][cc - colBase] == M ? 1 : 0;
      }
      dayCount[i] += present;
      yearCount[i] += present;
      if (i < count) {
        // A chunk split by a day end is seen in several pieces: the first
        // sets its flags, the others can only clear them.
        std::uint8_t& flag = tupleChunkClean_[(base + i) * plan_.chunks + ch];
        flag = (firstPiece || flag != 0) && present == open ? 1 : 0;
      }
    }
    const long last = t0 + end - 1;
    if (last == dayEnd) {
      double* out = PeriodSlot(dayValue_, plan_.dayLanes(), last / D - firstDay, base);
      for (int i = 0; i < count; ++i) {
        out[i * plan_.dayLanes()] =
            dayCount[i] > 0 ? daySum[i] / static_cast<double>(dayCount[i]) : M;
      }
      for (int i = 0; i < G; ++i) daySum[i] = 0, dayCount[i] = 0;
    }
    if (last % Y == Y - 1) {
      double* out = PeriodSlot(yearValue_, plan_.yearLanes(), last / Y - firstYear, base);
      for (int i = 0; i < count; ++i) {
        out[i * plan_.yearLanes()] =
            yearCount[i] > 0 ? yearSum[i] / static_cast<double>(yearCount[i]) : M;
      }
      for (int i = 0; i < G; ++i) yearSum[i] = 0, yearCount[i] = 0;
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

// Every member, in member order, adds its tuple's values over one chunk of
// steps into the per-step sums; then those statistics are finished.
template <int W>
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
  if (plan_.localRows) {
    double* own =
        chunkValues_.data() + static_cast<std::size_t>(worker) * tuples_ * plan_.chunkStride();
    TupleRows<W>(0, 0, tuples_, ca, cb, len, own, plan_.chunkStride(), ca, PartialSums(worker));
    tile = own;
    stride = plan_.chunkStride();
  } else {
    tile = tupleValues_.data() + ca;
    stride = rowStride_;
  }
  const std::uint8_t* flags = tupleChunkClean_.data() + chunk;
  const std::int32_t* runs = gapRuns_.data() + static_cast<std::size_t>(chunk) * (plan_.chunk + 2);
  const int runCount = gapRunCount_[chunk];
  bool allClean = true;
  for (std::size_t u = 0; u < tuples_ && allClean; ++u) allClean = flags[u * chunks] != 0;
  if (Composed()) {
    // Each member's values are its prefix's plus its other classes' rows.
    const int extra = parts_ - prefixParts_;
    const std::size_t ps = plan_.chunkStride();
    double* prefixes =
        chunkValues_.data() + static_cast<std::size_t>(worker) * prefixes_ * plan_.chunkStride();
    PrefixRows<W>(ca, cb, prefixes, ps, PartialSums(worker));
    if (allClean) {
      simd::AddComposed<W>(prefixes, ps, rowValues_.data() + ca, rowStride_, memberPrefix_.data(),
                           memberRest_.data(), extra, members_, n, s, q);
    } else {
      double* v = PartialSums(worker);
      for (long m = 0; m < members_; ++m) {
        const std::size_t u = static_cast<std::size_t>(memberTuple_[m]);
        const std::int32_t* rest = memberRest_.data() + static_cast<std::size_t>(m) * extra;
        const double* prefix = prefixes + static_cast<std::size_t>(memberPrefix_[m]) * ps;
        simd::AddRows<W>(prefix, Row(rest[0]) + ca, v, n);
        for (int e = 1; e < extra; ++e) simd::AddRows<W>(v, Row(rest[e]) + ca, v, n);
        if (flags[u * chunks]) {
          simd::AddClean<W>(v, s, q, n);
          ++clean;
          continue;
        }
        const std::int32_t only = chunk;
        MarkMissing<W>(tupleRow_.data() + u * parts_, ca, cb, len, v, &only, 1);
        for (int i = 0; i < runCount; ++i) {
          const long b = runs[2 * i];
          simd::AddMasked<W>(v + b, s + b, q + b, k + b, runs[2 * i + 1] - b);
        }
      }
    }
    for (long c = 0; c < n; ++c) {
      const std::int64_t present =
          allClean ? (gap_[ca + c] != 0 ? 0 : members_) : k[c] + (gap_[ca + c] != 0 ? 0 : clean);
      FinishStats(present, s[c], q[c], results_->stepMean[t0 + ca + c],
                  results_->stepStdev[t0 + ca + c]);
    }
    return;
  }
  if (allClean) {
    // The usual case: every member has a value at every step but the gaps,
    // where all add +0.
    simd::AddMembers<W>(tile, stride, memberTuple_.data(), members_, n, s, q);
    for (long c = 0; c < n; ++c) {
      const std::int64_t present = gap_[ca + c] != 0 ? 0 : members_;
      FinishStats(present, s[c], q[c], results_->stepMean[t0 + ca + c],
                  results_->stepStdev[t0 + ca + c]);
    }
    return;
  }
  auto one = [&](long m) {
    const std::size_t u = static_cast<std::size_t>(memberTuple_[m]);
    const double* row = tile + u * stride;
    if (flags[u * chunks]) {
      simd::AddClean<W>(row, s, q, n);
      ++clean;
    } else {
      // Between the gaps only, so that their +0 is not counted.
      for (int i = 0; i < runCount; ++i) {
        const long b = runs[2 * i];
        simd::AddMasked<W>(row + b, s + b, q + b, k + b, runs[2 * i + 1] - b);
      }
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
      simd::AddClean4<W>(tile + u[0] * stride, tile + u[1] * stride, tile + u[2] * stride,
                         tile + u[3] * stride, s, q, n);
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

// The members' values of up to kPeriodLanes periods, each lane its own
// chain in member order, missing values skipped (+0 added, not counted).
template <int W, std::size_t... V>
__attribute__((always_inline)) inline void SumPeriods(const double* values, std::size_t stride,
                                                      const std::int32_t* tuple, long members,
                                                      double* s, double* q, std::int64_t* k,
                                                      std::index_sequence<V...>) {
  const simd::VD<W> marker = simd::Splat<W>(M), zero = simd::Splat<W>(0.0);
  simd::VD<W> sv[sizeof...(V)] = {(static_cast<void>(V), zero)...};
  simd::VD<W> qv[sizeof...(V)] = {(static_cast<void>(V), zero)...};
  simd::VI<W> missing[sizeof...(V)] = {(static_cast<void>(V), simd::VI<W>{})...};
  for (long m = 0; m < members; ++m) {
    const double* x = values + static_cast<std::size_t>(tuple[m]) * stride;
    const simd::VD<W> xv[sizeof...(V)] = {simd::Load<W>(x + W * V)...};
    const simd::VI<W> e[sizeof...(V)] = {simd::Equal<W>(xv[V], marker)...};
    const simd::VD<W> kept[sizeof...(V)] = {simd::Keep<W>(xv[V], ~e[V])...};
    ((sv[V] += kept[V]), ...);
    ((qv[V] += kept[V] * kept[V]), ...);
    ((missing[V] += e[V]), ...);  // -1 per missing value
  }
  (simd::Store<W>(s + W * V, sv[V]), ...);
  (simd::Store<W>(q + W * V, qv[V]), ...);
  (simd::StoreI<W>(k + W * V, missing[V]), ...);
}

// Group `group` (of `lanes` periods) of the days (or years) that end in
// this segment: `count` of them from period `first`, every member's value
// in member order.
template <int W>
void Ensemble::ReduceItem(const std::vector<double>& values, long lanes, long group, long first,
                          long count, std::vector<double>& mean, std::vector<double>& stdev) {
  alignas(64) double s[kPeriodLanes], q[kPeriodLanes];
  alignas(64) std::int64_t missing[kPeriodLanes];
  const double* v = values.data() + static_cast<std::size_t>(group) * tuples_ * lanes;
  const std::size_t stride = static_cast<std::size_t>(lanes);
  const std::int32_t* tuple = memberTuple_.data();
  switch (lanes) {
    case 4:
      SumPeriods<W>(v, stride, tuple, members_, s, q, missing, std::make_index_sequence<4 / W>());
      break;
    case 8:
      SumPeriods<W>(v, stride, tuple, members_, s, q, missing, std::make_index_sequence<8 / W>());
      break;
    case 12:
      SumPeriods<W>(v, stride, tuple, members_, s, q, missing, std::make_index_sequence<12 / W>());
      break;
    default:
      SumPeriods<W>(v, stride, tuple, members_, s, q, missing, std::make_index_sequence<16 / W>());
      break;
  }
  for (long i = 0; i < count; ++i) {
    FinishStats(members_ + missing[i], s[i], q[i], mean[first + i], stdev[first + i]);
  }
}

template <int W>
void Ensemble::Work(int worker, bool caller) {
  const std::int64_t per = plan_.perSegment();
  const std::int64_t total = total_;
  const std::int64_t A = plan_.classItems();
  const std::int64_t B = plan_.tupleItems;
  for (;;) {
    if (control_.Stopping()) break;
    const std::int64_t i = nextItem_.fetch_add(1, std::memory_order_relaxed);
    if (i >= total) break;
    const long segment = static_cast<long>(i / per);
    std::int64_t r = i % per;
    const std::int64_t first = segment * per;
    const long t0 = first_ + segment * plan_.segment;
    const long len = std::min(plan_.segment, end_ - t0);
    if (r < A) {
      WaitUntilDone(first);
      ClassRowsItem<W>(static_cast<int>(r), t0, len);
    } else if ((r -= A) < B) {
      WaitUntilDone(first + A);
      TupleItem<W>(worker, static_cast<int>(r), t0, len);
    } else {
      r -= B;
      WaitUntilDone(first + A + B);
      const long t1 = t0 + len;
      // The day and year items first: each runs through all members for up
      // to kPeriodLanes periods, longer than a chunk, and taken last it
      // would hold up the segment's end.
      if (r < plan_.dayItems()) {
        // Group r of the days that end in this segment.
        const long first = t0 / stepsPerDay_ + r * plan_.dayLanes();
        const long count = std::min(plan_.dayLanes(), t1 / stepsPerDay_ - first);
        if (count > 0) {
          ReduceItem<W>(dayValue_, plan_.dayLanes(), r, first, count, results_->dailyMean,
                        results_->dailyStdev);
        }
      } else if ((r -= plan_.dayItems()) < plan_.yearItems()) {
        const long first = t0 / stepsPerYear_ + r * plan_.yearLanes();
        const long count = std::min(plan_.yearLanes(), t1 / stepsPerYear_ - first);
        if (count > 0) {
          ReduceItem<W>(yearValue_, plan_.yearLanes(), r, first, count, results_->annualMean,
                        results_->annualStdev);
        }
      } else if ((r -= plan_.yearItems()) < plan_.chunks) {
        StepStatsItem<W>(worker, static_cast<int>(r), t0, len);
      }
    }
    ItemDone();
    if (caller) control_.Report(false);
  }
}

}  // namespace qsf::ensemble

#endif  // QSF_ENGINE_ENSEMBLE_SUMS_H_
