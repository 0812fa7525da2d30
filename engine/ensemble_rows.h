// Phases A and B of the streaming ensemble: the rows of every drawn set and
// the combined values of the tuples. Included, once per vector width, by
// the units that build Ensemble::Work<W> (see ensemble_internal.h for the
// terms).
#ifndef QSF_ENGINE_ENSEMBLE_ROWS_H_
#define QSF_ENGINE_ENSEMBLE_ROWS_H_

#include <algorithm>
#include <cstring>

#include "engine/class_flux.h"
#include "engine/ensemble_internal.h"
#include "engine/simd.h"

namespace qsf::ensemble {

constexpr double M = MISSING_VALUE;

// Tuples whose day and year sums run side by side at width W, and how many
// share a vector: enough independent sums to hide the latency of the adds.
template <int W>
constexpr int GroupSize() {
  return W == 4 ? 16 : 8;
}
template <int W>
constexpr int GroupLanes() {
  return W == 1 ? 1 : W == 2 ? 2 : 4;
}

// G × fraction of every drawn set over one chunk of the segment's steps,
// by the class flux formula, and where G is missing. A gap in the flux (a
// missing value, or a stencil end that is missing) gives every set a
// missing G at the same steps, so it is kept once for all of them.
template <int W>
void Ensemble::ClassRowsItem(int chunk, long t0, long len) {
  const int ch0 = chunk;
  const int ch1 = chunk + 1;
  const double* X = flux_.data();
  const long h = halfWidth_;
  for (int ch = ch0; ch < ch1; ++ch) {
    const long ca = std::min(len, ch * plan_.chunk);
    const long cb = std::min(len, ca + plan_.chunk);
    bool gap = false;
    for (long c = ca; c < cb; ++c) {
      const long t = t0 + c;
      const double rate = RateAt(X, steps_, t, h);
      rate_[c] = rate;
      // A rate that comes out equal to the marker counts as missing too.
      const bool missing = X[t] == M || rate == M;
      gap_[c] = missing ? -1 : 0;
      gap = gap || missing;
    }
    chunkHasGap_[ch] = gap ? 1 : 0;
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
  const std::size_t stride = rowStride_;
  const simd::VD<W> m = simd::Splat<W>(M);
  bool chunkOdd = false;
  for (std::size_t r = 0; r < rows_; ++r) {
    const CoefficientSet& set = rowSet_[r];
    const double f = rowFraction_[r];
    const simd::VD<W> a1 = simd::Splat<W>(set.a1), a2 = simd::Splat<W>(set.a2),
                      a3 = simd::Splat<W>(set.a3);
    const simd::VD<W> fv = simd::Splat<W>(f);
    double* w = rowValues_.data() + r * stride;
    for (int ch = ch0; ch < ch1; ++ch) {
      const long ca = std::min(len, ch * plan_.chunk);
      const long cb = std::min(len, ca + plan_.chunk);
      // G × fraction where the flux has no gap, and +0 at the gaps, so that
      // every sum of rows is +0 there too (+0 + +0 is +0).
      simd::VI<W> odd{};
      long c = ca;
      for (; c + W <= cb; c += W) {
        const simd::VD<W> g =
            ClassFluxOf(simd::Load<W>(X + t0 + c), simd::Load<W>(rate_.data() + c), a1, a2, a3);
        const simd::VI<W> gap = simd::LoadI<W>(gap_.data() + c);
        odd |= simd::Equal<W>(g, m) & ~gap;
        simd::Store<W>(w + c, simd::Keep<W>(g * fv, ~gap));
      }
      bool anyOdd = simd::Any<W>(odd);
      for (; c < cb; ++c) {
        const double g = ClassFluxOf(X[t0 + c], rate_[c], set);
        anyOdd = anyOdd || (g == M && gap_[c] == 0);
        w[c] = gap_[c] != 0 ? 0.0 : g * f;
      }
      rowChunkOdd_[r * plan_.chunks + ch] = anyOdd ? 1 : 0;
      chunkOdd = chunkOdd || anyOdd;
      if (anyOdd) {
        std::int64_t* o = oddSteps_.data() + r * stride;
        for (c = ca; c < cb; ++c) {
          const double g = ClassFluxOf(X[t0 + c], rate_[c], set);
          o[c] = g == M && gap_[c] == 0 ? -1 : 0;
        }
      }
    }
  }
  chunkHasOdd_[chunk] = chunkOdd ? 1 : 0;
}

// Combined step values of one range of tuples, and their day and year sums.
// Neighbouring tuples (in sorted order) share their first classes' partial
// sums, which are kept per level and reused.
template <int W>
void Ensemble::TupleItem(int worker, int item, long t0, long len) {
  // Whole groups to each item.
  const std::size_t groups = (tuples_ + kGroup - 1) / kGroup;
  const std::size_t items = static_cast<std::size_t>(plan_.tupleItems);
  const std::size_t u0 = groups * item / items * kGroup;
  const std::size_t u1 = std::min(tuples_, groups * (item + 1) / items * kGroup);
  const std::size_t stride = rowStride_;
  double* scratch = PartialSums(worker);
  double* group = groupValues_.data() + static_cast<std::size_t>(worker) * kGroup * kGroupStride;

  constexpr int G = GroupSize<W>();
  // A block of steps at a time, so that the rows a group needs are still in
  // the first-level cache when its day and year sums are formed, and the
  // partial sums of every level fit one block: within a block the tuples go
  // in order, so a level's scratch row always holds the previous tuple's
  // partial sums for that block. The day and year sums carry from block to
  // block in daySum_ and yearSum_.
  for (long c0 = 0; c0 < len; c0 += kBlock) {
    const long c1 = std::min(len, c0 + kBlock);
    for (std::size_t g0 = u0; g0 < u1; g0 += G) {
      const int count = static_cast<int>(std::min<std::size_t>(G, u1 - g0));
      if (plan_.localRows || Composed()) {
        TupleRows<W>(u0, g0, g0 + count, c0, c1, len, group, kGroupStride, c0, scratch);
        TupleGroupSums<W>(g0, count, t0, c0, c1, group, kGroupStride, c0);
      } else {
        double* tile = tupleValues_.data() + g0 * stride;
        TupleRows<W>(u0, g0, g0 + count, c0, c1, len, tile, stride, 0, scratch);
        TupleGroupSums<W>(g0, count, t0, c0, c1, tile, stride, 0);
      }
    }
  }
}

// Combined step values of tuples [first, last) over steps [c0, c1) of the
// segment: tuple u's value at step c goes to out[(u - first)·outStride +
// c − colBase]. A tuple after rangeStart takes the partial sums it shares
// with the one before it from `scratch`, where that one left them.
template <int W>
void Ensemble::TupleRows(std::size_t rangeStart, std::size_t first, std::size_t last, long c0,
                         long c1, long len, double* out, std::size_t outStride, long colBase,
                         double* scratch) {
  const int P = parts_;
  const long n = c1 - c0;
  // Found once for all the tuples: with short chunks, looking at every
  // chunk's flags per tuple cost more than the marking itself.
  std::int32_t marked[kMaxMarked];
  const int markedCount = MarkedChunks(c0, c1, marked);
  for (std::size_t u = first; u < last; ++u) {
    const std::int32_t* rows = tupleRow_.data() + u * P;
    int from = 0;
    if (u > rangeStart) {
      const std::int32_t* prev = rows - P;
      while (from < P - 1 && rows[from] == prev[from]) ++from;
    }
    // dst[i] is the value at step c0 + i.
    double* dst = out + (u - first) * outStride + (c0 - colBase);
    if (P == 1) std::memcpy(dst, Row(rows[0]) + c0, sizeof(double) * n);
    for (int p = std::max(from, 1); p < P; ++p) {
      // Level 0 is the first class's row itself; the others are sums.
      const double* before = p == 1 ? Row(rows[0]) + c0 : scratch + (p - 1) * scratchStride_;
      double* sum = p == P - 1 ? dst : scratch + p * scratchStride_;
      simd::AddRows<W>(before, Row(rows[p]) + c0, sum, n);
    }
    if (markedCount > 0) MarkMissing<W>(rows, c0, c1, len, dst, marked, markedCount);
  }
}

// The same partial sums for the prefixes (the first prefixParts classes),
// in the same order of additions as TupleRows, so the same bits; nothing is
// marked, as the members add their other rows to these first.
template <int W>
void Ensemble::PrefixRows(long c0, long c1, double* out, std::size_t outStride, double* scratch) {
  const int L = prefixParts_;
  const long n = c1 - c0;
  for (std::size_t q = 0; q < prefixes_; ++q) {
    const std::int32_t* rows = prefixRow_.data() + q * L;
    double* dst = out + q * outStride;
    if (L == 1) {
      std::memcpy(dst, Row(rows[0]) + c0, sizeof(double) * n);
      continue;
    }
    int from = 0;
    if (q > 0) {
      const std::int32_t* prev = rows - L;
      while (from < L - 1 && rows[from] == prev[from]) ++from;
    }
    for (int p = std::max(from, 1); p < L; ++p) {
      const double* before = p == 1 ? Row(rows[0]) + c0 : scratch + (p - 1) * scratchStride_;
      double* sum = p == L - 1 ? dst : scratch + p * scratchStride_;
      simd::AddRows<W>(before, Row(rows[p]) + c0, sum, n);
    }
  }
}

// The combined value is missing wherever any class's G is; at the gaps,
// where every member's is, it is +0 instead, which every sum can add
// without changing a bit (sums start at +0 and so are never -0), so that
// the member sums run over whole chunks (the counts leave the gaps out).
template <int W>
void Ensemble::MarkMissing(const std::int32_t* rows, long c0, long c1, long len, double* dst,
                           const std::int32_t* marked, int markedCount) const {
  const int P = parts_;
  const std::size_t stride = rowStride_;
  for (int k = 0; k < markedCount; ++k) {
    const int ch = marked[k];
    bool odd = false;
    for (int p = 0; p < P && chunkHasOdd_[ch] != 0; ++p) {
      odd = odd || rowChunkOdd_[static_cast<std::size_t>(rows[p]) * plan_.chunks + ch] != 0;
    }
    if (!odd && chunkHasGap_[ch] == 0) continue;
    const long ca = std::max(c0, ch * plan_.chunk);
    const long cb = std::min(c1, (ch + 1) * plan_.chunk);
    if (!odd) {
      // Only the gaps: the steps between the chunk's runs.
      const long start = ch * plan_.chunk;
      const std::int32_t* runs = gapRuns_.data() + static_cast<std::size_t>(ch) * (plan_.chunk + 2);
      long gapBegin = start;
      for (int i = 0; i <= gapRunCount_[ch]; ++i) {
        const bool end = i == gapRunCount_[ch];
        const long gapEnd = end ? std::min(len, start + plan_.chunk) : start + runs[2 * i];
        for (long c = std::max(ca, gapBegin); c < std::min(cb, gapEnd); ++c) dst[c - c0] = 0.0;
        if (!end) gapBegin = start + runs[2 * i + 1];
      }
      continue;
    }
    for (long c = ca; c < cb; ++c) {
      if (gap_[c] != 0) {
        dst[c - c0] = 0.0;
        continue;
      }
      bool missing = false;
      for (int p = 0; p < P && !missing; ++p) {
        const std::size_t r = static_cast<std::size_t>(rows[p]);
        missing = rowChunkOdd_[r * plan_.chunks + ch] != 0 && oddSteps_.data()[r * stride + c] != 0;
      }
      if (missing) dst[c - c0] = M;
    }
  }
}

}  // namespace qsf::ensemble

#endif  // QSF_ENGINE_ENSEMBLE_ROWS_H_
