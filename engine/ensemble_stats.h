// The statistics finish, shared by the ensemble's phases and
// ComputeEnsembleStats.
#ifndef QSF_ENGINE_ENSEMBLE_STATS_H_
#define QSF_ENGINE_ENSEMBLE_STATS_H_

#include <cmath>
#include <cstdint>

#include "engine/qsf.h"

namespace qsf {

// Mean and one-pass sample standard deviation of k values with sum s and
// sum of squares q. A variance that rounds below zero (equal or nearly equal
// values) means no spread, so it gives 0 rather than a not-a-number.
inline void FinishStats(std::int64_t k, double s, double q, double& mean, double& stdev) {
  mean = k > 0 ? s / static_cast<double>(k) : MISSING_VALUE;
  if (k > 1) {
    const double variance = (q - (s * s) / static_cast<double>(k)) / static_cast<double>(k - 1);
    stdev = variance < 0 ? 0.0 : std::sqrt(variance);
  } else {
    stdev = MISSING_VALUE;
  }
}

}  // namespace qsf

#endif  // QSF_ENGINE_ENSEMBLE_STATS_H_
