// The flux G of one land-cover class from the driving flux.
#ifndef QSF_ENGINE_CLASS_FLUX_H_
#define QSF_ENGINE_CLASS_FLUX_H_

#include <vector>

#include "engine/qsf.h"

namespace qsf {

// Appends to `out` (empty on entry) one G per element of `flux`:
//   G[k] = (X[k]·a1 + rate·a2) + a3,  rate = (X[k+h] − X[k−h]) × 0.5,
// with rate 0 where the stencil leaves the series, and G = MISSING_VALUE
// where X[k] or a stencil end is missing. `halfWidth` is 1 or 2 steps, so
// the two stencil ends lie two hours apart and rate is per hour.
void ComputeClassFlux(const CoefficientSet& set, const std::vector<double>& flux, int halfWidth,
                      std::vector<double>& out);

}  // namespace qsf

#endif  // QSF_ENGINE_CLASS_FLUX_H_
