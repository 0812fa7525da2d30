// The floor's per-thread pieces, built once per vector width (floor.cpp,
// floor_avx2.cpp). See floor.h.
#ifndef QSF_BENCH_FLOOR_KERNELS_H_
#define QSF_BENCH_FLOOR_KERNELS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/simd.h"

namespace qsf::bench {

constexpr long kPoolSteps = 256;

// What one thread of the floor works on: pools of inputs and its own sums.
struct FloorWork {
  long steps, perDay, perYear;
  int parts;
  // Tuples: `lanesPool[p]` holds kPoolSteps × 4W class values of part p,
  // the lanes of one group of 4W tuples side by side; step t reads pool
  // step t % kPoolSteps, which stays in cache.
  const double* const* lanesPool;
  long firstGroup, groups;
  double* tupleDigest;  // 4W doubles
  // Members: 16 rows of `steps` values; member m reads row m % 16.
  const double* memberPool;
  const std::int32_t* memberRow;
  long members;
  long firstStep, lastStep;  // the member sums' steps, whole blocks
  double* s;
  double* q;
};

template <int W, std::size_t... J>
__attribute__((always_inline)) inline void TupleStep(const double* const* x, int parts,
                                                     simd::VD<W>* day, simd::VD<W>* year,
                                                     std::index_sequence<J...>) {
  simd::VD<W> v[sizeof...(J)] = {simd::Load<W>(x[0] + J * W)...};
  for (int p = 1; p < parts; ++p) ((v[J] += simd::Load<W>(x[p] + J * W)), ...);
  ((day[J] += v[J]), ...);
  ((year[J] += v[J]), ...);
}

// Combined values and day and year sums of groups [firstGroup,
// firstGroup + groups) of 4W tuples, 4 vectors of W lanes in registers.
template <int W>
void FloorTuples(const FloorWork& w) {
  constexpr int L = 4 * W;
  const simd::VD<W> zero = simd::Splat<W>(0);
  simd::VD<W> digest[4] = {zero, zero, zero, zero};
  for (long g = 0; g < w.groups; ++g) {
    simd::VD<W> day[4] = {zero, zero, zero, zero}, year[4] = {zero, zero, zero, zero};
    const double* x[8];
    long inYear = 0;
    // A day at a time, so that no step pays for finding the day's end.
    for (long t0 = 0; t0 < w.steps; t0 += w.perDay) {
      const long t1 = std::min(w.steps, t0 + w.perDay);
      for (long t = t0; t < t1; ++t) {
        const std::size_t at = static_cast<std::size_t>(t % kPoolSteps) * L;
        for (int p = 0; p < w.parts; ++p) x[p] = w.lanesPool[p] + at;
        TupleStep<W>(x, w.parts, day, year, std::make_index_sequence<4>());
      }
      if (t1 - t0 < w.perDay) break;
      for (int j = 0; j < 4; ++j) digest[j] += day[j], day[j] = zero;
      inYear += w.perDay;
      if (inYear == w.perYear) {
        for (int j = 0; j < 4; ++j) digest[j] += year[j], year[j] = zero;
        inYear = 0;
      }
    }
  }
  for (int j = 0; j < 4; ++j) simd::Store<W>(w.tupleDigest + j * W, digest[j]);
}

// Every member's step sums over [firstStep, lastStep).
template <int W>
void FloorMembers(const FloorWork& w) {
  simd::AddMembers<W>(w.memberPool + w.firstStep, static_cast<std::size_t>(w.steps), w.memberRow,
                      w.members, w.lastStep - w.firstStep, w.s + w.firstStep, w.q + w.firstStep);
}

}  // namespace qsf::bench

#endif  // QSF_BENCH_FLOOR_KERNELS_H_
