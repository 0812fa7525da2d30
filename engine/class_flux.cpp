#include "engine/class_flux.h"

namespace qsf {

void ComputeClassFlux(const CoefficientSet& set, const std::vector<double>& flux, int halfWidth,
                      std::vector<double>& out) {
  const long n = static_cast<long>(flux.size());
  const long h = halfWidth;
  out.reserve(out.size() + flux.size());
  for (long k = 0; k < n; ++k) {
    const long lo = k - h;
    const long hi = k + h;
    double rate;
    if (lo < 0 || hi > n - 1) {
      rate = 0;
    } else if (IsMissing(flux[lo]) || IsMissing(flux[hi])) {
      rate = MISSING_VALUE;
    } else {
      rate = (flux[hi] - flux[lo]) * 0.5;
    }
    double g;
    if (IsMissing(flux[k]) || IsMissing(rate)) {
      g = MISSING_VALUE;
    } else {
      // Two roundings per product-and-add: the build forbids contraction.
      const double p1 = flux[k] * set.a1;
      const double p2 = rate * set.a2;
      g = (p1 + p2) + set.a3;
    }
    out.push_back(g);
  }
}

}  // namespace qsf
