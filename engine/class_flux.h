// The flux G of one land-cover class from the driving flux: the one place
// that spells the formula and its rate stencil. The ensemble's kernels and
// the coefficient fit use the same inline pieces, on doubles or on vectors
// of doubles, so every caller rounds in the same order. The pieces are
// always inlined, so a unit built for a wider instruction set (the AVX2
// kernels) leaves no copy of them that another unit could link to.
#ifndef QSF_ENGINE_CLASS_FLUX_H_
#define QSF_ENGINE_CLASS_FLUX_H_

#include <vector>

#include "engine/qsf.h"

namespace qsf {

// The flux's rate of change per hour from the two stencil ends, which lie
// two hours apart: (hi − lo) × 0.5. T is double or a vector of doubles.
template <typename T>
__attribute__((always_inline)) inline T StencilRate(T lo, T hi) {
  return (hi - lo) * 0.5;
}

// The rate at step k of x[0..n): 0 where the stencil leaves the series,
// MISSING_VALUE where one of its ends is missing.
__attribute__((always_inline)) inline double RateAt(const double* x, long n, long k,
                                                    long halfWidth) {
  const long lo = k - halfWidth;
  const long hi = k + halfWidth;
  if (lo < 0 || hi > n - 1) return 0;
  if (IsMissing(x[lo]) || IsMissing(x[hi])) return MISSING_VALUE;
  return StencilRate(x[lo], x[hi]);
}

// G = (x·a1 + rate·a2) + a3 with every product and sum rounded on its own
// (the build forbids contraction into fused operations). T is double or a
// vector of doubles, with the coefficients as T too.
template <typename T>
__attribute__((always_inline)) inline T ClassFluxOf(T x, T rate, T a1, T a2, T a3) {
  const T p1 = x * a1;
  const T p2 = rate * a2;
  return (p1 + p2) + a3;
}

__attribute__((always_inline)) inline double ClassFluxOf(double x, double rate,
                                                         const CoefficientSet& set) {
  return ClassFluxOf<double>(x, rate, set.a1, set.a2, set.a3);
}

// Appends to `out` (empty on entry) one G per element of `flux`, with rate
// from RateAt, and G = MISSING_VALUE where X[k] or a stencil end is missing.
// `halfWidth` is 1 or 2 steps, so the two stencil ends lie two hours apart.
void ComputeClassFlux(const CoefficientSet& set, const std::vector<double>& flux, int halfWidth,
                      std::vector<double>& out);

}  // namespace qsf

#endif  // QSF_ENGINE_CLASS_FLUX_H_
