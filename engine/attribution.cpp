#include "engine/attribution.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/class_flux.h"

namespace qsf {
namespace {

constexpr double M = MISSING_VALUE;
constexpr int kDrawValues = 32768;  // the draw is 15 bits wide

using Moments = ClassMoments;

// Two doubles per operation (SSE2, which every x86-64 has; GCC's vector
// extension elsewhere): each lane an ordinary rounded double operation.
typedef double Vector __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 2;
inline Vector Load(const double* p) {
  Vector v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(double* p, Vector v) { std::memcpy(p, &v, sizeof v); }

// Over the sets of one class with their weights, at every index i where
// `missing` is 0: the mean and the variance of value(j, i), in two passes
// (the spread about the mean, never a difference of large sums of squares),
// so a class whose sets agree has no spread at all.
template <typename Value>
void MomentsOf(const std::vector<double>& weights, const std::vector<char>& missing,
               const Value& value, Moments& m) {
  const std::size_t n = missing.size();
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
}

// The same for every step of the series. Each step's sums run over the
// sets in order, as above; the steps go in blocks that stay in the first
// cache, two at a time (each lane an ordinary rounded double operation,
// so the bits are those of one step at a time), the set's mean pass and
// then its spread pass over a block. Missing steps are computed from
// placeholder values and left out when the classes are combined.
void StepMomentsOf(const std::vector<double>& weights, const std::vector<CoefficientSet>& sets,
                   const std::vector<double>& x, const std::vector<double>& rate, Moments& m) {
  using V = Vector;
  constexpr std::size_t kBlock = 512;
  const std::size_t n = x.size();
  m.mean.assign(n, 0.0);
  m.variance.assign(n, 0.0);
  double* mean = m.mean.data();
  double* variance = m.variance.data();
  for (std::size_t start = 0; start < n; start += kBlock) {
    const std::size_t end = std::min(n, start + kBlock);
    const std::size_t vectorEnd = start + (end - start) / kLanes * kLanes;
    for (std::size_t j = 0; j < weights.size(); ++j) {
      const double w = weights[j], a1 = sets[j].a1, a2 = sets[j].a2, a3 = sets[j].a3;
      const V wv = {w, w}, a1v = {a1, a1}, a2v = {a2, a2}, a3v = {a3, a3};
      std::size_t t = start;
      for (; t < vectorEnd; t += kLanes) {
        const V g = ClassFluxOf<V>(Load(&x[t]), Load(&rate[t]), a1v, a2v, a3v);
        Store(&mean[t], Load(&mean[t]) + wv * g);
      }
      for (; t < end; ++t) mean[t] += w * ClassFluxOf(x[t], rate[t], a1, a2, a3);
    }
    for (std::size_t j = 0; j < weights.size(); ++j) {
      const double w = weights[j], a1 = sets[j].a1, a2 = sets[j].a2, a3 = sets[j].a3;
      const V wv = {w, w}, a1v = {a1, a1}, a2v = {a2, a2}, a3v = {a3, a3};
      std::size_t t = start;
      for (; t < vectorEnd; t += kLanes) {
        const V d = ClassFluxOf<V>(Load(&x[t]), Load(&rate[t]), a1v, a2v, a3v) - Load(&mean[t]);
        Store(&variance[t], Load(&variance[t]) + wv * (d * d));
      }
      for (; t < end; ++t) {
        const double d = ClassFluxOf(x[t], rate[t], a1, a2, a3) - mean[t];
        variance[t] += w * (d * d);
      }
    }
  }
}

// Combines the classes' moments into the limit series: weighted in class
// order, as the ensemble sums its classes.
// `parts` are the basis's moments, `use` the indices of the taking-part
// classes among them.
void Combine(const std::vector<double>& fractions, const std::vector<Moments>& parts,
             const std::vector<std::size_t>& use, const std::vector<char>& missing, bool shares,
             LimitSeries& out) {
  const std::size_t n = missing.size();
  out.mean.resize(n);
  out.stdev.resize(n);
  // The sums two steps at a time, in class order (each lane the rounded
  // double operations of one step); the stdev holds the variance until
  // the shares have it.
  const std::size_t vectorEnd = n / kLanes * kLanes;
  std::size_t i = 0;
  for (; i < vectorEnd; i += kLanes) {
    Vector mean = {}, variance = {};
    for (std::size_t c = 0; c < use.size(); ++c) {
      const double f = fractions[c], ff = fractions[c] * fractions[c];
      mean += Vector{f, f} * Load(&parts[use[c]].mean[i]);
      variance += Vector{ff, ff} * Load(&parts[use[c]].variance[i]);
    }
    Store(&out.mean[i], mean);
    Store(&out.stdev[i], variance);
  }
  for (; i < n; ++i) {
    double mean = 0, variance = 0;
    for (std::size_t c = 0; c < use.size(); ++c) {
      mean += fractions[c] * parts[use[c]].mean[i];
      variance += (fractions[c] * fractions[c]) * parts[use[c]].variance[i];
    }
    out.mean[i] = mean;
    out.stdev[i] = variance;
  }
  out.share.resize(shares ? use.size() : 0);
  for (std::vector<double>& share : out.share) share.assign(n, M);
  for (std::size_t t = 0; t < n && shares; ++t) {
    if (missing[t]) continue;
    const double variance = out.stdev[t];
    for (std::size_t c = 0; c < use.size(); ++c) {
      const double part = (fractions[c] * fractions[c]) * parts[use[c]].variance[t];
      out.share[c][t] = variance > 0 ? part / variance : 0.0;
    }
  }
  for (std::size_t t = 0; t < n; ++t) {
    out.stdev[t] = std::sqrt(out.stdev[t]);
    if (missing[t]) out.mean[t] = out.stdev[t] = M;
  }
}

// Per period of `period` steps: the means of the flux and of its rate over
// the period's non-missing steps, and whether it has none.
struct PeriodMeans {
  std::vector<double> flux, rate;
  std::vector<char> missing;
};

void MeansOver(const std::vector<double>& x, const std::vector<double>& rate,
               const std::vector<char>& missing, std::size_t period, PeriodMeans& out) {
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
}

void Clear(LimitSeries& s) {
  s.mean.clear();
  s.stdev.clear();
  s.share.clear();
}

// A map's cells call these once each: what they hold is kept from one call
// to the next on a thread (a fresh series a call is a fresh mapping of pages
// on a worker thread, whose faults cost as much as the sums).
struct Scratch {
  std::vector<double> g, rate;
  PeriodMeans days, years;
  ParameterLibrary taking;
  AttributionBasis basis;
};

Scratch& ThreadScratch() {
  thread_local Scratch scratch;
  return scratch;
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

void ComputeAttributionBasis(const RunSettings& settings, const ParameterLibrary& library,
                             const ForcingSeries& forcing, bool withSteps, AttributionBasis& out) {
  out.withSteps = withSteps;
  out.classes.clear();
  for (LandCoverClass c : kAllClasses) {
    if (!library.list(c).empty() && FlagSelects(settings, c)) out.classes.push_back(c);
  }
  const std::vector<double>& x = forcing.flux;
  if (out.classes.empty() || x.empty()) {
    out.stepMissing.clear();
    out.dayMissing.clear();
    out.yearMissing.clear();
    out.step.clear();
    out.daily.clear();
    out.annual.clear();
    return;
  }
  const int h = settings.stencilHalfWidth();
  const long n = static_cast<long>(x.size());

  // Which steps are missing depends on the flux and the stencil only, not
  // on the class or its set: the class flux of any set tells them.
  Scratch& scratch = ThreadScratch();
  std::vector<double>& g = scratch.g;
  g.clear();
  ComputeClassFlux(CoefficientSet{}, x, h, g);
  std::vector<char>& missing = out.stepMissing;
  missing.assign(x.size(), 0);
  std::vector<double>& rate = scratch.rate;
  rate.assign(x.size(), 0.0);
  for (long t = 0; t < n; ++t) {
    missing[t] = IsMissing(g[t]);
    if (!missing[t]) rate[t] = RateAt(x.data(), n, t, h);
  }

  // A day's (or year's) mean of a class flux is linear in the set: the
  // set's formula applied to the period's mean flux and mean rate.
  PeriodMeans& days = scratch.days;
  PeriodMeans& years = scratch.years;
  MeansOver(x, rate, missing, settings.stepsPerDay(), days);
  MeansOver(x, rate, missing, settings.stepsPerYear(), years);
  out.dayMissing = days.missing;
  out.yearMissing = years.missing;
  const std::size_t classes = out.classes.size();
  out.daily.resize(classes);
  out.annual.resize(classes);
  out.step.resize(withSteps ? classes : 0);
  for (std::size_t k = 0; k < classes; ++k) {
    const LandCoverClass c = out.classes[k];
    const std::vector<CoefficientSet>& sets = library.list(c);
    std::vector<double> weights = DrawWeights(static_cast<int>(sets.size()));
    // Sets past the 32768th are never drawn.
    weights.resize(std::min<std::size_t>(weights.size(), kDrawValues));
    auto over = [&](const PeriodMeans& p, Moments& m) {
      MomentsOf(
          weights, p.missing,
          [&](std::size_t j, std::size_t i) { return ClassFluxOf(p.flux[i], p.rate[i], sets[j]); },
          m);
    };
    over(days, out.daily[k]);
    over(years, out.annual[k]);
    if (withSteps) StepMomentsOf(weights, sets, x, rate, out.step[k]);
  }
}

void CombineAttribution(const AttributionBasis& basis, const RunSettings& settings,
                        const ParameterLibrary& library, Attribution& out, bool stepShares) {
  out.classes.clear();
  std::vector<double> fractions;
  std::vector<std::size_t> use;
  for (std::size_t k = 0; k < basis.classes.size(); ++k) {
    const LandCoverClass c = basis.classes[k];
    if (TakesPart(settings, library, c)) {
      out.classes.push_back(c);
      fractions.push_back(settings.fractionOf(c));
      use.push_back(k);
    }
  }
  if (out.classes.empty() || basis.stepMissing.empty()) {
    Clear(out.step);
    Clear(out.daily);
    Clear(out.annual);
    return;
  }
  if (basis.withSteps) {
    Combine(fractions, basis.step, use, basis.stepMissing, stepShares, out.step);
  } else {
    Clear(out.step);
  }
  Combine(fractions, basis.daily, use, basis.dayMissing, true, out.daily);
  Combine(fractions, basis.annual, use, basis.yearMissing, true, out.annual);
}

void ComputeAttribution(const RunSettings& settings, const ParameterLibrary& library,
                        const ForcingSeries& forcing, bool withSteps, Attribution& out,
                        bool stepShares) {
  // Only the taking-part classes' moments: a library of their sets alone.
  Scratch& scratch = ThreadScratch();
  ParameterLibrary& taking = scratch.taking;
  for (LandCoverClass c : kAllClasses) {
    if (TakesPart(settings, library, c)) {
      taking.list(c) = library.list(c);
    } else {
      taking.list(c).clear();
    }
  }
  AttributionBasis& basis = scratch.basis;
  ComputeAttributionBasis(settings, taking, forcing, withSteps, basis);
  CombineAttribution(basis, settings, taking, out, stepShares);
}

}  // namespace qsf
