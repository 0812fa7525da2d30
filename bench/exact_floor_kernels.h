// The exact floor's per-block pieces, built once per vector width
// (exact_floor.cpp at two doubles, exact_floor_avx2.cpp at four). See
// exact_floor.h.
#ifndef QSF_BENCH_EXACT_FLOOR_KERNELS_H_
#define QSF_BENCH_EXACT_FLOOR_KERNELS_H_

#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/class_flux.h"
#include "engine/qsf.h"
#include "engine/simd.h"

namespace qsf::bench::exact {

constexpr long kB = 16;  // steps per block
constexpr double kM = MISSING_VALUE;

// What every thread reads and nobody writes while the blocks run.
struct Shared {
  const double* flux = nullptr;
  long n = 0;
  int h = 1;
  int parts = 0;
  long members = 0;
  const std::int32_t* memberTuple = nullptr;  // members
  long tuples = 0;                            // a multiple of 16 (the last repeated)
  const std::int32_t* tupleRow = nullptr;     // tuples × parts
  long rows = 0;
  const CoefficientSet* rowSet = nullptr;  // rows
  const double* rowFraction = nullptr;     // rows
};

// Where a block ends a day or a year: the present steps of that period
// (every tuple has the same: the gaps are the flux's) and the tuple-major
// buffer (tuple u's slot at out[16 u]) its values go to; count < 0: the
// block ends none.
struct PeriodEnd {
  std::int64_t count = -1;
  double* out = nullptr;
};

// The rows and tuples are made a span of S = 16·nb steps (nb ≤ 4) at a
// time, so that each tuple's setting-up is paid once per span; the tile
// they fill is block-major, block b of tuple u at tile[b·blockStride +
// 16 u], so that the members of a block read 128 contiguous bytes each.
constexpr long kMaxSpan = 64;

struct Kernels {
  // The span's flux (+0 past the end), rate, and gap mask (all ones where
  // every set's flux is missing, and past the end).
  void (*gaps)(const Shared&, long t0, long S, double* x, double* rate, std::int64_t* gap);
  // Rows [r0, r1): out[S r + i] = G × fraction. False if a set's flux
  // equals the marker outside the gaps.
  bool (*rows)(const Shared&, const double* x, const double* rate, const std::int64_t* gap, long S,
               long r0, long r1, double* out);
  // Tuples [u0, u1) (multiples of 16) over the span: their tile blocks, +0
  // at the gaps; their day and year sums run on, and are emitted at the
  // blocks' period ends. False if a combined value equals the marker
  // outside the gaps.
  bool (*tuples)(const Shared&, const double* rowValues, const std::int64_t* gap, long S, long u0,
                 long u1, double* tile, std::size_t blockStride, double* daySum, double* yearSum,
                 const PeriodEnd* day, const PeriodEnd* year);
  // All members over one block: s[i], q[i] from +0, in member order.
  void (*members)(const Shared&, const double* tile, double* s, double* q);
  // All members over 16 periods of a tuple-major buffer: sums and counts of
  // the values that are not the marker.
  void (*periods)(const Shared&, const double* values, double* s, double* q, std::int64_t* k);
};

template <int W>
void SpanGaps(const Shared& sh, long t0, long S, double* x, double* rate, std::int64_t* gap) {
  for (long i = 0; i < S; ++i) {
    const long t = t0 + i;
    if (t >= sh.n) {
      x[i] = 0, rate[i] = 0, gap[i] = -1;
      continue;
    }
    x[i] = sh.flux[t];
    rate[i] = RateAt(sh.flux, sh.n, t, sh.h);
    gap[i] = IsMissing(x[i]) || IsMissing(rate[i]) ? -1 : 0;
  }
}

template <int W>
bool SpanRows(const Shared& sh, const double* x, const double* rate, const std::int64_t* gap,
              long S, long r0, long r1, double* out) {
  using simd::VD;
  using simd::VI;
  const VD<W> m = simd::Splat<W>(kM);
  VI<W> odd{};
  for (long r = r0; r < r1; ++r) {
    const CoefficientSet& set = sh.rowSet[r];
    const VD<W> a1 = simd::Splat<W>(set.a1), a2 = simd::Splat<W>(set.a2),
                a3 = simd::Splat<W>(set.a3), f = simd::Splat<W>(sh.rowFraction[r]);
    for (long i = 0; i < S; i += W) {
      const VD<W> g = ClassFluxOf(simd::Load<W>(x + i), simd::Load<W>(rate + i), a1, a2, a3);
      odd |= simd::Equal<W>(g, m) & ~simd::LoadI<W>(gap + i);
      simd::Store<W>(out + S * r + i, g * f);
    }
  }
  return !simd::Any<W>(odd);
}

// W lanes of W tuples each → W vectors of one step each (lane l: tuple l).
template <int W>
__attribute__((always_inline)) inline void Transpose(simd::VD<W>* v) {
  if constexpr (W == 2) {
    const simd::VD<2> a = __builtin_shufflevector(v[0], v[1], 0, 2);
    const simd::VD<2> b = __builtin_shufflevector(v[0], v[1], 1, 3);
    v[0] = a, v[1] = b;
  } else {
    const simd::VD<4> t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 2, 6);
    const simd::VD<4> t1 = __builtin_shufflevector(v[0], v[1], 1, 5, 3, 7);
    const simd::VD<4> t2 = __builtin_shufflevector(v[2], v[3], 0, 4, 2, 6);
    const simd::VD<4> t3 = __builtin_shufflevector(v[2], v[3], 1, 5, 3, 7);
    v[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    v[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    v[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    v[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
  }
}

template <int W>
__attribute__((always_inline)) inline void Emit(simd::VD<W>& sum, const PeriodEnd& end, long u) {
  if (end.count < 0) return;
  for (int l = 0; l < W; ++l) {
    end.out[16 * (u + l)] = end.count > 0 ? sum[l] / static_cast<double>(end.count) : kM;
  }
  sum = simd::Splat<W>(0.0);
}

// Tuples whose day and year sums run side by side: enough independent
// chains of additions to hide their latency.
constexpr long kSumTuples = 16;

// One group of W tuples' W vectors (lane l: tuple l) at step quad j of a
// block, turned to one vector per step, added into the group's sums.
template <int W>
__attribute__((always_inline)) inline void SumQuad(const double* block, long g, int j,
                                                   simd::VD<W>& d, simd::VD<W>& y) {
  const double* x = block + 16 * g + W * j;
  if constexpr (W == 2) {
    simd::VD<2> v[2] = {simd::Load<2>(x), simd::Load<2>(x + 16)};
    Transpose<2>(v);
    d += v[0], y += v[0];
    d += v[1], y += v[1];
  } else {
    simd::VD<4> v[4] = {simd::Load<4>(x), simd::Load<4>(x + 16), simd::Load<4>(x + 32),
                        simd::Load<4>(x + 48)};
    Transpose<4>(v);
    d += v[0], y += v[0];
    d += v[1], y += v[1];
    d += v[2], y += v[2];
    d += v[3], y += v[3];
  }
}

// kSumTuples tuples from g over the span's nb blocks, in step order.
template <int W, std::size_t... G>
__attribute__((always_inline)) inline void SumTuples(const double* tile, std::size_t blockStride,
                                                     long nb, long g, double* daySum,
                                                     double* yearSum, const PeriodEnd* day,
                                                     const PeriodEnd* year,
                                                     std::index_sequence<G...>) {
  simd::VD<W> d[sizeof...(G)] = {simd::Load<W>(daySum + g + W * G)...};
  simd::VD<W> y[sizeof...(G)] = {simd::Load<W>(yearSum + g + W * G)...};
  for (long b = 0; b < nb; ++b) {
    const double* block = tile + b * blockStride;
    for (int j = 0; j < kB / W; ++j) (SumQuad<W>(block, g + W * G, j, d[G], y[G]), ...);
    (Emit<W>(d[G], day[b], g + W * G), ...);
    (Emit<W>(y[G], year[b], g + W * G), ...);
  }
  (simd::Store<W>(daySum + g + W * G, d[G]), ...);
  (simd::Store<W>(yearSum + g + W * G, y[G]), ...);
}

// Tuples in code order share the partial sums of their first classes with
// the one before (the sums run class after class, so a shared prefix is
// the same bits): scratch level p holds classes 0..p of the last tuple.
// Every 16th tuple, the 16 just made are turned steps-to-lanes and added
// into their day and year sums, in step order.
template <int W>
bool SpanTuples(const Shared& sh, const double* rowValues, const std::int64_t* gap, long S, long u0,
                long u1, double* tile, std::size_t blockStride, double* daySum, double* yearSum,
                const PeriodEnd* day, const PeriodEnd* year) {
  using simd::VD;
  using simd::VI;
  const int P = sh.parts;
  const long nb = S / kB;
  const VD<W> m = simd::Splat<W>(kM);
  VI<W> open[kMaxSpan / W];
  for (long i = 0; i < S / W; ++i) open[i] = ~simd::LoadI<W>(gap + W * i);
  VI<W> bad{};
  alignas(64) double level[8 * kMaxSpan];
  for (long u = u0; u < u1; ++u) {
    const std::int32_t* r = sh.tupleRow + static_cast<std::size_t>(u) * P;
    int from = 1;
    if (u > u0) {
      while (from < P - 1 && r[from - 1] == r[from - 1 - P] && r[from] == r[from - P]) ++from;
    }
    // The combined value of step i goes to block i / 16 of the tile.
    auto put = [&](long i, VD<W> x) {
      bad |= simd::Equal<W>(x, m) & open[i / W];
      simd::Store<W>(tile + (i / kB) * blockStride + 16 * u + i % kB,
                     simd::Keep<W>(x, open[i / W]));
    };
    if (P == 1) {
      for (long i = 0; i < S; i += W) put(i, simd::Load<W>(rowValues + S * r[0] + i));
    }
    for (int p = from; p < P; ++p) {
      const double* before = p == 1 ? rowValues + S * r[0] : level + kMaxSpan * (p - 1);
      const double* add = rowValues + S * r[p];
      if (p < P - 1) {
        for (long i = 0; i < S; i += W) {
          simd::Store<W>(level + kMaxSpan * p + i,
                         simd::Load<W>(before + i) + simd::Load<W>(add + i));
        }
      } else {
        for (long i = 0; i < S; i += W) put(i, simd::Load<W>(before + i) + simd::Load<W>(add + i));
      }
    }
    if ((u - u0) % kSumTuples == kSumTuples - 1) {
      SumTuples<W>(tile, blockStride, nb, u - (kSumTuples - 1), daySum, yearSum, day, year,
                   std::make_index_sequence<kSumTuples / W>());
    }
  }
  return !simd::Any<W>(bad);
}

// The sums live in registers through all members: 16 / W vectors each,
// spelled out (fold expressions) so that no compiler keeps them in memory.
template <int W, std::size_t... V>
__attribute__((always_inline)) inline void MembersOver(const Shared& sh, const double* tile,
                                                       double* s, double* q,
                                                       std::index_sequence<V...>) {
  using simd::VD;
  const VD<W> zero = simd::Splat<W>(0.0);
  VD<W> sv[sizeof...(V)] = {(static_cast<void>(V), zero)...};
  VD<W> qv[sizeof...(V)] = {(static_cast<void>(V), zero)...};
  const std::int32_t* tuple = sh.memberTuple;
  for (long m = 0; m < sh.members; ++m) {
    const double* x = tile + 16 * static_cast<std::size_t>(tuple[m]);
    const VD<W> xv[sizeof...(V)] = {simd::Load<W>(x + W * V)...};
    ((sv[V] += xv[V]), ...);
    ((qv[V] += xv[V] * xv[V]), ...);
  }
  (simd::Store<W>(s + W * V, sv[V]), ...);
  (simd::Store<W>(q + W * V, qv[V]), ...);
}

template <int W>
void BlockMembers(const Shared& sh, const double* tile, double* s, double* q) {
  MembersOver<W>(sh, tile, s, q, std::make_index_sequence<kB / W>());
}

template <int W, std::size_t... V>
__attribute__((always_inline)) inline void PeriodsOver(const Shared& sh, const double* values,
                                                       double* s, double* q, std::int64_t* k,
                                                       std::index_sequence<V...>) {
  using simd::VD;
  using simd::VI;
  const VD<W> marker = simd::Splat<W>(kM), zero = simd::Splat<W>(0.0);
  VD<W> sv[sizeof...(V)] = {(static_cast<void>(V), zero)...};
  VD<W> qv[sizeof...(V)] = {(static_cast<void>(V), zero)...};
  VI<W> missing[sizeof...(V)] = {(static_cast<void>(V), VI<W>{})...};
  const std::int32_t* tuple = sh.memberTuple;
  for (long m = 0; m < sh.members; ++m) {
    const double* x = values + 16 * static_cast<std::size_t>(tuple[m]);
    const VD<W> xv[sizeof...(V)] = {simd::Load<W>(x + W * V)...};
    const VI<W> e[sizeof...(V)] = {simd::Equal<W>(xv[V], marker)...};
    const VD<W> kept[sizeof...(V)] = {simd::Keep<W>(xv[V], ~e[V])...};
    ((sv[V] += kept[V]), ...);
    ((qv[V] += kept[V] * kept[V]), ...);
    ((missing[V] += e[V]), ...);  // -1 per missing value
  }
  (simd::Store<W>(s + W * V, sv[V]), ...);
  (simd::Store<W>(q + W * V, qv[V]), ...);
  for (std::size_t v : {V...}) {
    for (int l = 0; l < W; ++l) k[W * v + l] = sh.members + missing[v][l];
  }
}

template <int W>
void PeriodMembers(const Shared& sh, const double* values, double* s, double* q, std::int64_t* k) {
  PeriodsOver<W>(sh, values, s, q, k, std::make_index_sequence<kB / W>());
}

template <int W>
Kernels KernelsAt() {
  return {SpanGaps<W>, SpanRows<W>, SpanTuples<W>, BlockMembers<W>, PeriodMembers<W>};
}

}  // namespace qsf::bench::exact

#endif  // QSF_BENCH_EXACT_FLOOR_KERNELS_H_
