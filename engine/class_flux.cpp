/*
 * Applies the header's inline rate and formula to a whole series, one step at a time.
 */
#include "engine/class_flux.h"

namespace qsf {

void ComputeClassFlux(const CoefficientSet& set, const std::vector<double>& flux, int halfWidth,
                      std::vector<double>& out) {
  const long n = static_cast<long>(flux.size());
  out.reserve(out.size() + flux.size());
  for (long k = 0; k < n; ++k) {
    const double rate = RateAt(flux.data(), n, k, halfWidth);
    // MISSING_VALUE is an ordinary number, so the formula would turn it into a plausible flux.
    const bool missing = IsMissing(flux[k]) || IsMissing(rate);
    out.push_back(missing ? MISSING_VALUE : ClassFluxOf(flux[k], rate, set));
  }
}

}  // namespace qsf
