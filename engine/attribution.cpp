#include "engine/attribution.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/class_flux.h"

namespace qsf {
namespace {

constexpr double M = MISSING_VALUE;
constexpr int kDrawValues = 32768;  // the draw is 15 bits wide

// Per index: the draw-weighted mean and variance of one class's values.
struct Moments {
  std::vector<double> mean, variance;
};

// Over the sets of one class with their weights, at every index i where
// `missing` is 0: the mean and the variance of value(j, i), in two passes
// (the spread about the mean, never a difference of large sums of squares),
// so a class whose sets agree has no spread at all.
template <typename Value>
Moments MomentsOf(const std::vector<double>& weights, const std::vector<char>& missing,
                  const Value& value) {
  const std::size_t n = missing.size();
  Moments m;
  m.mean.assign(n, 0.0);
  m.variance.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (missing[i]) continue;
    double mean = 0;
    for (std::size_t j = 0; j < weights.size(); ++j) mean += weights[j] * value(j, i);
    double variance = 0;
    for (std::size_t j = 0; j < weights.size(); ++j) {
      const double d = value(j, i) - mean;
      variance += weights[j] * (d * d);
    }
    m.mean[i] = mean;
    m.variance[i] = variance;
  }
  return m;
}

// The same for every step of the series, set by set over all steps, so
// the loops run over contiguous steps (missing steps are computed from
// placeholder values and left out when the classes are combined).
Moments StepMomentsOf(const std::vector<double>& weights, const std::vector<CoefficientSet>& sets,
                      const std::vector<double>& x, const std::vector<double>& rate) {
  const std::size_t n = x.size();
  Moments m;
  m.mean.assign(n, 0.0);
  m.variance.assign(n, 0.0);
  double* mean = m.mean.data();
  double* variance = m.variance.data();
  for (std::size_t j = 0; j < weights.size(); ++j) {
    const double w = weights[j], a1 = sets[j].a1, a2 = sets[j].a2, a3 = sets[j].a3;
    for (std::size_t t = 0; t < n; ++t) mean[t] += w * ClassFluxOf(x[t], rate[t], a1, a2, a3);
  }
  for (std::size_t j = 0; j < weights.size(); ++j) {
    const double w = weights[j], a1 = sets[j].a1, a2 = sets[j].a2, a3 = sets[j].a3;
    for (std::size_t t = 0; t < n; ++t) {
      const double d = ClassFluxOf(x[t], rate[t], a1, a2, a3) - mean[t];
      variance[t] += w * (d * d);
    }
  }
  return m;
}

// Combines the classes' moments into the limit series: weighted in class
// order, as the ensemble sums its classes.
void Combine(const std::vector<double>& fractions, const std::vector<Moments>& parts,
             const std::vector<char>& missing, LimitSeries& out) {
  const std::size_t n = missing.size();
  out.mean.assign(n, M);
  out.stdev.assign(n, M);
  out.share.assign(parts.size(), std::vector<double>(n, M));
  for (std::size_t i = 0; i < n; ++i) {
    if (missing[i]) continue;
    double mean = 0, variance = 0;
    for (std::size_t c = 0; c < parts.size(); ++c) {
      mean += fractions[c] * parts[c].mean[i];
      variance += (fractions[c] * fractions[c]) * parts[c].variance[i];
    }
    out.mean[i] = mean;
    out.stdev[i] = std::sqrt(variance);
    for (std::size_t c = 0; c < parts.size(); ++c) {
      const double part = (fractions[c] * fractions[c]) * parts[c].variance[i];
      out.share[c][i] = variance > 0 ? part / variance : 0.0;
    }
  }
}

// Per period of `period` steps: the means of the flux and of its rate over
// the period's non-missing steps, and whether it has none.
struct PeriodMeans {
  std::vector<double> flux, rate;
  std::vector<char> missing;
};

PeriodMeans MeansOver(const std::vector<double>& x, const std::vector<double>& rate,
                      const std::vector<char>& missing, std::size_t period) {
  PeriodMeans out;
  const std::size_t periods = x.size() / period;
  out.flux.assign(periods, 0.0);
  out.rate.assign(periods, 0.0);
  out.missing.assign(periods, 0);
  for (std::size_t p = 0; p < periods; ++p) {
    double sx = 0, sr = 0;
    long count = 0;
    for (std::size_t t = p * period; t < (p + 1) * period; ++t) {
      if (missing[t]) continue;
      sx += x[t];
      sr += rate[t];
      ++count;
    }
    out.missing[p] = count == 0;
    if (count > 0) {
      out.flux[p] = sx / static_cast<double>(count);
      out.rate[p] = sr / static_cast<double>(count);
    }
  }
  return out;
}

}  // namespace

std::vector<double> DrawWeights(int n) {
  std::vector<double> weights;
  if (n <= 0) return weights;
  weights.resize(static_cast<std::size_t>(n), 0.0);
  for (int j = 0; j < n && j < kDrawValues; ++j) {
    const int count = (kDrawValues - 1 - j) / n + 1;
    weights[static_cast<std::size_t>(j)] = static_cast<double>(count) / kDrawValues;
  }
  return weights;
}

double StandardError(double stdev, int members) {
  if (IsMissing(stdev) || members < 1) return M;
  return stdev / std::sqrt(static_cast<double>(members));
}

void ComputeAttribution(const RunSettings& settings, const ParameterLibrary& library,
                        const ForcingSeries& forcing, bool withSteps, Attribution& out) {
  out = Attribution{};
  std::vector<double> fractions;
  for (LandCoverClass c : kAllClasses) {
    if (TakesPart(settings, library, c)) {
      out.classes.push_back(c);
      fractions.push_back(settings.fractionOf(c));
    }
  }
  const std::vector<double>& x = forcing.flux;
  if (out.classes.empty() || x.empty()) return;
  const int h = settings.stencilHalfWidth();
  const long n = static_cast<long>(x.size());

  // Which steps are missing depends on the flux and the stencil only, not
  // on the class or its set: the class flux of any set tells them.
  std::vector<double> g;
  ComputeClassFlux(CoefficientSet{}, x, h, g);
  std::vector<char> missing(x.size());
  std::vector<double> rate(x.size(), 0.0);
  for (long t = 0; t < n; ++t) {
    missing[t] = IsMissing(g[t]);
    if (!missing[t]) rate[t] = RateAt(x.data(), n, t, h);
  }

  // A day's (or year's) mean of a class flux is linear in the set: the
  // set's formula applied to the period's mean flux and mean rate.
  const PeriodMeans days = MeansOver(x, rate, missing, settings.stepsPerDay());
  const PeriodMeans years = MeansOver(x, rate, missing, settings.stepsPerYear());
  std::vector<Moments> stepParts, dayParts, yearParts;
  for (LandCoverClass c : out.classes) {
    const std::vector<CoefficientSet>& sets = library.list(c);
    std::vector<double> weights = DrawWeights(static_cast<int>(sets.size()));
    // Sets past the 32768th are never drawn.
    weights.resize(std::min<std::size_t>(weights.size(), kDrawValues));
    auto over = [&](const PeriodMeans& p) {
      return MomentsOf(weights, p.missing, [&](std::size_t j, std::size_t i) {
        return ClassFluxOf(p.flux[i], p.rate[i], sets[j]);
      });
    };
    dayParts.push_back(over(days));
    yearParts.push_back(over(years));
    if (withSteps) {
      stepParts.push_back(StepMomentsOf(weights, sets, x, rate));
    }
  }
  if (withSteps) Combine(fractions, stepParts, missing, out.step);
  Combine(fractions, dayParts, days.missing, out.daily);
  Combine(fractions, yearParts, years.missing, out.annual);
}

}  // namespace qsf
