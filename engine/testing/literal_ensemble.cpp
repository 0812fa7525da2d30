/*
 * Builds each ensemble member in full, then reduces all members together. For one member it draws
 * a coefficient set per participating class, computes that class's flux series, and adds the
 * series up weighted by class fraction. The same pass over the steps averages them into days and
 * years. LiteralEnsembleStats then turns the kept step, daily and annual series into means and
 * deviations.
 */
#include "engine/testing/literal_ensemble.h"

#include <array>
#include <cmath>
#include <cstddef>

#include "engine/class_flux.h"
#include "engine/ensemble.h"

namespace qsf::testing {
namespace {

constexpr double M = MISSING_VALUE;

}  // namespace

// The first member sets the length, so the others must be at least as long. Values 2, 4 and M give
// k = 2, s = 6, q = 20: mean 3, variance (20 - 18) / 1 = 2. A single present value has a mean but
// M as its deviation.
void LiteralEnsembleStats(const std::vector<std::vector<double>>& members,
                          std::vector<double>& mean, std::vector<double>& stdev) {
  mean.clear();
  stdev.clear();
  const std::size_t count = members.size();
  const std::size_t length = count == 0 ? 0 : members[0].size();
  for (std::size_t i = 0; i < length; ++i) {
    int k = 0;
    double s = 0;
    double q = 0;
    for (std::size_t j = 0; j < count; ++j) {
      const double x = members[j][i];
      if (x != M) {
        k += 1;
        s += x;
        q += x * x;
      }
    }
    mean.push_back(k > 0 ? s / k : M);
    if (k > 1) {
      const double variance = (q - (s * s) / k) / (k - 1);
      stdev.push_back(variance < 0 ? 0.0 : std::sqrt(variance));
    } else {
      stdev.push_back(M);
    }
  }
}

void LiteralRunEnsemble(const RunSettings& settings, const ParameterLibrary& library,
                        const ForcingSeries& forcing, ResultSeries& results, DrawGenerator* draws) {
  DrawGenerator& generator = draws ? *draws : ProcessDraws();
  const std::size_t D = static_cast<std::size_t>(settings.stepsPerDay());
  const std::size_t Y = static_cast<std::size_t>(settings.stepsPerYear());
  const int h = settings.stencilHalfWidth();
  std::size_t L = 0;
  std::vector<std::vector<double>> stepMembers;
  std::vector<std::vector<double>> dailyMembers;
  std::vector<std::vector<double>> annualMembers;

  for (int m = 1; m <= settings.bootstrapCount; ++m) {
    // Fresh for each member, so an unfinished day or year never leaks into the next one.
    double daySum = 0;
    int dayCount = 0;
    double yearSum = 0;
    int yearCount = 0;
    std::vector<double> step;
    std::vector<double> daily;
    std::vector<double> annual;
    std::array<bool, kClassCount> takesPart{};
    std::array<std::vector<double>, kClassCount> classSeries;

    for (LandCoverClass c : kAllClasses) {
      // A class left out uses no draw; drawing for it would shift every later pick in the
      // sequence.
      if (!TakesPart(settings, library, c)) continue;
      const std::vector<CoefficientSet>& list = library.list(c);
      const std::size_t i = DrawIndex(generator, list.size());
      takesPart[Index(c)] = true;
      ComputeClassFlux(list[i], forcing.flux, h, classSeries[Index(c)]);
      L = classSeries[Index(c)].size();
    }

    for (std::size_t t = 0; t < L; ++t) {
      // One participating class missing at a step makes the whole step missing, not a partial sum.
      bool missing = false;
      for (LandCoverClass c : kAllClasses) {
        if (takesPart[Index(c)] && classSeries[Index(c)][t] == M) missing = true;
      }
      double v = M;
      if (!missing) {
        // The sum starts from the first class's value rather than from 0, which would turn a lone
        // -0.0 into +0.0.
        bool first = true;
        for (LandCoverClass c : kAllClasses) {
          if (!takesPart[Index(c)]) continue;
          const double weighted = classSeries[Index(c)][t] * settings.fractionOf(c);
          if (first) {
            v = weighted;
            first = false;
          } else {
            v += weighted;
          }
        }
      }
      step.push_back(v);
      if (v != M) {
        daySum += v;
        dayCount += 1;
      }
      // With D = 4, t = 3 closes the first day. Steps after the last full day yield no daily
      // value.
      if (t % D == D - 1) {
        daily.push_back(dayCount > 0 ? daySum / dayCount : M);
        daySum = 0;
        dayCount = 0;
      }
      // The year averages steps, not daily means, so a day with gaps weighs less.
      if (v != M) {
        yearSum += v;
        yearCount += 1;
      }
      if (t % Y == Y - 1) {
        annual.push_back(yearCount > 0 ? yearSum / yearCount : M);
        yearSum = 0;
        yearCount = 0;
      }
    }

    stepMembers.push_back(std::move(step));
    dailyMembers.push_back(std::move(daily));
    annualMembers.push_back(std::move(annual));
  }

  LiteralEnsembleStats(stepMembers, results.stepMean, results.stepStdev);
  LiteralEnsembleStats(dailyMembers, results.dailyMean, results.dailyStdev);
  LiteralEnsembleStats(annualMembers, results.annualMean, results.annualStdev);
}

}  // namespace qsf::testing
