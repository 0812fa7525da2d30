// Where the ensemble's spread comes from, and what it tends to with
// infinitely many members.
//
// A member's combined flux is a fraction-weighted sum of class fluxes, and
// each class's set is drawn on its own, so per index the ensemble's mean and
// variance have exact limits:
//   mean = Σ_c f_c · E_c[G_c],   variance = Σ_c f_c² · Var_c[G_c],
// where E_c and Var_c run over the class's list with the probability the
// draw rule gives each index. The daily and annual means are linear in a
// day's or year's non-missing step values, and which steps are missing does
// not depend on the draws, so the same holds for them. The cost is a few
// class series per set, not per member.
#ifndef QSF_ENGINE_ATTRIBUTION_H_
#define QSF_ENGINE_ATTRIBUTION_H_

#include <vector>

#include "engine/qsf.h"

namespace qsf {

// The probability of each index 0 … n−1 under "draw modulo n", the draw
// being uniform over 0 … 32767: the count of such values v with v % n == j,
// over 32768. Not exactly uniform unless n divides 32768; indices from 32768
// on are never drawn. Empty for n <= 0.
std::vector<double> DrawWeights(int n);

// One kind of series (per step, per day or per year).
struct LimitSeries {
  std::vector<double> mean;   // Σ_c f_c·E_c, MISSING_VALUE where missing
  std::vector<double> stdev;  // square root of Σ_c f_c²·Var_c
  // share[i][t]: the i-th taking-part class's part of the variance at t,
  // f_c²·Var_c over the whole; they sum to 1 where the variance is not 0,
  // and are all 0 where it is (no spread). MISSING_VALUE where missing.
  std::vector<std::vector<double>> share;
};

struct Attribution {
  std::vector<LandCoverClass> classes;  // the taking-part classes, in class order
  LimitSeries step;                     // filled only when asked for
  LimitSeries daily;
  LimitSeries annual;
};

// Per index: the draw-weighted mean and variance of one class's values.
struct ClassMoments {
  std::vector<double> mean, variance;
};

// What the limit needs of one forcing, before any fraction: which steps,
// days and years are missing, and each class's moments. Many fraction sets
// over one forcing (the cells of a map under one series) then cost one
// weighted sum each (CombineAttribution).
struct AttributionBasis {
  std::vector<LandCoverClass> classes;  // those computed, in class order
  bool withSteps = false;
  std::vector<char> stepMissing, dayMissing, yearMissing;
  std::vector<ClassMoments> step, daily, annual;  // one per class of `classes`
};

// The basis for every class that has sets and that the settings'
// vegetation choice lets take part, whatever its fraction.
void ComputeAttributionBasis(const RunSettings& settings, const ParameterLibrary& library,
                             const ForcingSeries& forcing, bool withSteps, AttributionBasis& out);

// The limit for `settings`' fractions from a basis of the same forcing,
// library and vegetation choice: what ComputeAttribution gives, bit for
// bit. Classes that take part under `settings` but are not in the basis
// are left out. `stepShares` false leaves `out.step.share` empty (a map
// keeps only the daily and annual shares).
void CombineAttribution(const AttributionBasis& basis, const RunSettings& settings,
                        const ParameterLibrary& library, Attribution& out, bool stepShares = true);

// The limit of RunEnsemble's statistics over the same settings, library and
// forcing, with the same rules for which classes take part, which values
// are missing and which days and years are complete. Makes no draws.
// `withSteps` false leaves `step` empty (it is as long as the series),
// `stepShares` false only its shares.
void ComputeAttribution(const RunSettings& settings, const ParameterLibrary& library,
                        const ForcingSeries& forcing, bool withSteps, Attribution& out,
                        bool stepShares = true);

// The Monte-Carlo standard error of a K-member mean whose members spread
// with standard deviation `stdev`: stdev / √K; MISSING_VALUE when `stdev` is
// missing or K < 1.
double StandardError(double stdev, int members);

}  // namespace qsf

#endif  // QSF_ENGINE_ATTRIBUTION_H_
