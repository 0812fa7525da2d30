#include "engine/attribution.h"

#include <cmath>
#include <cstddef>

#include "engine/class_flux.h"

namespace qsf {
namespace {

constexpr double M = MISSING_VALUE;
constexpr int kDrawValues = 32768;  // the draw is 15 bits wide

// The three kinds of series a member has, for one class series, with the
// run's missing steps (those where any taking-part class is missing) left
// out of the day and year means exactly as the ensemble leaves them out.
struct Levels {
  std::vector<double> step, daily, annual;
};

void MeansOf(const std::vector<double>& g, const std::vector<char>& missing, std::size_t period,
             std::vector<double>& out) {
  out.clear();
  const std::size_t periods = g.size() / period;
  out.reserve(periods);
  for (std::size_t p = 0; p < periods; ++p) {
    double sum = 0;
    long count = 0;
    for (std::size_t t = p * period; t < (p + 1) * period; ++t) {
      if (missing[t]) continue;
      sum += g[t];
      ++count;
    }
    out.push_back(count > 0 ? sum / static_cast<double>(count) : M);
  }
}

// Per index: the draw-weighted mean and variance of one class's values.
struct Moments {
  std::vector<double> mean, variance;
};

struct ClassMoments {
  Moments step, daily, annual;
};

void AddMean(const std::vector<double>& x, double p, Moments& m) {
  if (m.mean.empty()) m.mean.assign(x.size(), 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!IsMissing(x[i])) m.mean[i] += p * x[i];
  }
}

void AddVariance(const std::vector<double>& x, double p, Moments& m) {
  if (m.variance.empty()) m.variance.assign(x.size(), 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (IsMissing(x[i])) continue;
    const double d = x[i] - m.mean[i];
    m.variance[i] += p * (d * d);
  }
}

// Combines the classes' moments into the limit series: weighted in class
// order, as the ensemble sums its classes.
void Combine(const std::vector<double>& fractions, const std::vector<const Moments*>& parts,
             const std::vector<char>& missing, LimitSeries& out) {
  const std::size_t n = missing.size();
  out.mean.assign(n, M);
  out.stdev.assign(n, M);
  out.share.assign(parts.size(), std::vector<double>(n, M));
  for (std::size_t i = 0; i < n; ++i) {
    if (missing[i]) continue;
    double mean = 0, variance = 0;
    for (std::size_t c = 0; c < parts.size(); ++c) {
      mean += fractions[c] * parts[c]->mean[i];
      variance += (fractions[c] * fractions[c]) * parts[c]->variance[i];
    }
    out.mean[i] = mean;
    out.stdev[i] = std::sqrt(variance);
    for (std::size_t c = 0; c < parts.size(); ++c) {
      const double part = (fractions[c] * fractions[c]) * parts[c]->variance[i];
      out.share[c][i] = variance > 0 ? part / variance : 0.0;
    }
  }
}

std::vector<char> MissingPeriods(const std::vector<double>& means) {
  std::vector<char> missing(means.size());
  for (std::size_t i = 0; i < means.size(); ++i) missing[i] = IsMissing(means[i]);
  return missing;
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
  if (out.classes.empty() || forcing.flux.empty()) return;
  const int h = settings.stencilHalfWidth();
  const std::size_t day = static_cast<std::size_t>(settings.stepsPerDay());
  const std::size_t year = static_cast<std::size_t>(settings.stepsPerYear());

  // Which steps are missing does not depend on the set (only on the flux and
  // the stencil), so each class's first set tells its missing steps.
  std::vector<double> g;
  std::vector<char> missing(forcing.flux.size(), 0);
  for (LandCoverClass c : out.classes) {
    g.clear();
    ComputeClassFlux(library.list(c)[0], forcing.flux, h, g);
    for (std::size_t t = 0; t < g.size(); ++t) missing[t] |= IsMissing(g[t]);
  }

  // Two passes over each class's sets: the means first, then the spread
  // about them (never a difference of large sums of squares).
  std::vector<ClassMoments> moments(out.classes.size());
  Levels levels;
  auto levelsOf = [&](const CoefficientSet& set) {
    levels.step.clear();
    ComputeClassFlux(set, forcing.flux, h, levels.step);
    for (std::size_t t = 0; t < levels.step.size(); ++t) {
      if (missing[t]) levels.step[t] = M;
    }
    MeansOf(levels.step, missing, day, levels.daily);
    MeansOf(levels.step, missing, year, levels.annual);
  };
  for (std::size_t c = 0; c < out.classes.size(); ++c) {
    const std::vector<CoefficientSet>& sets = library.list(out.classes[c]);
    const std::vector<double> weights = DrawWeights(static_cast<int>(sets.size()));
    ClassMoments& m = moments[c];
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t j = 0; j < sets.size(); ++j) {
        if (weights[j] == 0) continue;
        levelsOf(sets[j]);
        auto add = pass == 0 ? AddMean : AddVariance;
        if (withSteps) add(levels.step, weights[j], m.step);
        add(levels.daily, weights[j], m.daily);
        add(levels.annual, weights[j], m.annual);
      }
    }
  }

  auto combine = [&](Moments ClassMoments::*kind, const std::vector<char>& missingAt,
                     LimitSeries& series) {
    std::vector<const Moments*> parts;
    for (const ClassMoments& m : moments) parts.push_back(&(m.*kind));
    Combine(fractions, parts, missingAt, series);
  };
  if (withSteps) combine(&ClassMoments::step, missing, out.step);
  combine(&ClassMoments::daily, MissingPeriods(levels.daily), out.daily);
  combine(&ClassMoments::annual, MissingPeriods(levels.annual), out.annual);
}

}  // namespace qsf
