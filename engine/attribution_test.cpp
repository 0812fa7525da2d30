#include "engine/attribution.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/class_flux.h"
#include "engine/ensemble.h"
#include "engine/testing/literal_ensemble.h"

namespace qsf {
namespace {

constexpr double M = MISSING_VALUE;
using LC = LandCoverClass;

TEST(DrawWeightsTest, CountTheDrawValuesOfEachIndex) {
  struct Row {
    int n;
    std::vector<double> expected;
  };
  const Row rows[] = {
      {1, {1.0}},
      {2, {0.5, 0.5}},
      {3, {10923.0 / 32768, 10923.0 / 32768, 10922.0 / 32768}},
      {7,
       {4682.0 / 32768, 4681.0 / 32768, 4681.0 / 32768, 4681.0 / 32768, 4681.0 / 32768,
        4681.0 / 32768, 4681.0 / 32768}},
  };
  for (const Row& row : rows) EXPECT_EQ(DrawWeights(row.n), row.expected) << "n = " << row.n;
  EXPECT_TRUE(DrawWeights(0).empty());

  // Beyond 32768 sets, the last ones are never drawn.
  const std::vector<double> many = DrawWeights(40000);
  EXPECT_EQ(many[32767], 1.0 / 32768);
  EXPECT_EQ(many[32768], 0.0);
  EXPECT_EQ(many[39999], 0.0);
  for (int n : {3, 5, 200, 32768, 40000}) {
    double sum = 0;
    for (double w : DrawWeights(n)) sum += w;
    EXPECT_EQ(sum, 1.0) << "n = " << n;
  }
}

// A forcing series of `steps` values with a daily cycle and a few gaps.
std::vector<double> Flux(int steps, int stepsPerDay, const std::vector<int>& gaps) {
  std::vector<double> x(static_cast<std::size_t>(steps));
  for (int t = 0; t < steps; ++t) {
    const double hour = 24.0 * (t % stepsPerDay) / stepsPerDay;
    x[t] = 400 * std::sin((hour - 6) / 12 * 3.14159265358979) - 50 + 7 * std::cos(t * 0.37);
  }
  for (int g : gaps) x[static_cast<std::size_t>(g)] = M;
  return x;
}

// The exact limit by brute force: every combination of one set per
// taking-part class, each run as a one-member ensemble (the plain reference
// implementation), weighted by the product of the draw probabilities.
LimitSeries Enumerated(const RunSettings& settings, const ParameterLibrary& library,
                       const ForcingSeries& forcing, std::vector<double> ResultSeries::*kind) {
  // Which classes take part, by the ensemble's rule as the attribution
  // applies it (the classes are named even without a series).
  Attribution classesOnly;
  ComputeAttribution(settings, library, ForcingSeries{}, false, classesOnly);
  const std::vector<LC> parts = classesOnly.classes;

  struct Member {
    double weight;
    std::vector<double> values;
  };
  std::vector<Member> members;
  std::vector<std::size_t> pick(parts.size(), 0);
  std::function<void(std::size_t, double)> walk = [&](std::size_t c, double weight) {
    if (c == parts.size()) {
      ParameterLibrary one;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        one.list(parts[i]) = {library.list(parts[i])[pick[i]]};
      }
      RunSettings single = settings;
      single.bootstrapCount = 1;
      ResultSeries r;
      testing::LiteralRunEnsemble(single, one, forcing, r);
      members.push_back({weight, r.*kind});
      return;
    }
    const std::vector<double> w = DrawWeights(static_cast<int>(library.list(parts[c]).size()));
    for (std::size_t j = 0; j < w.size(); ++j) {
      pick[c] = j;
      walk(c + 1, weight * w[j]);
    }
  };
  walk(0, 1.0);

  LimitSeries out;
  const std::size_t n = members.empty() ? 0 : members[0].values.size();
  out.mean.assign(n, M);
  out.stdev.assign(n, M);
  for (std::size_t i = 0; i < n; ++i) {
    if (IsMissing(members[0].values[i])) continue;
    long double mean = 0, variance = 0;
    for (const Member& m : members) mean += m.weight * static_cast<long double>(m.values[i]);
    for (const Member& m : members) {
      const long double d = m.values[i] - mean;
      variance += m.weight * d * d;
    }
    out.mean[i] = static_cast<double>(mean);
    out.stdev[i] = static_cast<double>(std::sqrt(variance));
  }
  return out;
}

void ExpectClose(const char* what, const std::vector<double>& expected,
                 const std::vector<double>& actual) {
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (IsMissing(expected[i])) {
      EXPECT_EQ(actual[i], M) << what << "[" << i << "]";
    } else {
      EXPECT_NEAR(actual[i], expected[i], 1e-9 * (1 + std::fabs(expected[i])))
          << what << "[" << i << "]";
    }
  }
}

struct SmallCase {
  const char* name;
  int runPerDayChoice;
  int detailedVegetation;
  std::array<double, kClassCount> fraction;
  std::array<int, kClassCount> sets;  // sets in each class's list
  int steps;
  std::vector<int> gaps;
};

ParameterLibrary LibraryOf(const std::array<int, kClassCount>& sets) {
  ParameterLibrary library;
  for (int c = 0; c < kClassCount; ++c) {
    for (int j = 0; j < sets[c]; ++j) {
      library.lists[c].push_back(
          {0.1 + 0.17 * j + 0.05 * c, 0.6 - 0.3 * j + 0.02 * c, -20 - 9.5 * j + 3 * c});
    }
  }
  return library;
}

// On small cases the limit is the draw-weighted average over every
// combination of sets, per step, per day and per year.
TEST(AttributionTest, EqualsTheWeightedAverageOverEveryCombination) {
  const SmallCase cases[] = {
      {"three classes, 24 a day, a year and a bit",
       0,
       1,
       {0, 0.2, 0.1, 0, 0.3, 0.4, 0, 0},
       {0, 2, 1, 0, 3, 2, 0, 0},
       24 * 366 + 5,
       {30, 31, 500}},
      {"aggregate vegetation, 48 a day, two days",
       1,
       0,
       {0.25, 0, 0, 0, 0.25, 0, 0.25, 0.25},
       {3, 4, 4, 4, 2, 0, 1, 5},
       48 * 2 + 11,
       {3, 60}},
      {"choice 2: 48 a day, one-step stencil",
       2,
       1,
       {0, 0.5, 0.5, 0, 0, 0, 0, 0},
       {0, 3, 7, 0, 0, 0, 0, 0},
       48 * 3,
       {}},
      {"a whole day missing",
       0,
       1,
       {0, 0, 0, 0, 0.6, 0.4, 0, 0},
       {0, 0, 0, 0, 2, 3, 0, 0},
       24 * 3,
       {24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35,
        36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47}},
  };
  for (const SmallCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings;
    settings.runPerDayChoice = c.runPerDayChoice;
    settings.detailedVegetation = c.detailedVegetation;
    settings.fraction = c.fraction;
    const ParameterLibrary library = LibraryOf(c.sets);
    ForcingSeries forcing;
    forcing.flux = Flux(c.steps, settings.stepsPerDay(), c.gaps);

    Attribution a;
    ComputeAttribution(settings, library, forcing, true, a);
    const LimitSeries steps = Enumerated(settings, library, forcing, &ResultSeries::stepMean);
    const LimitSeries days = Enumerated(settings, library, forcing, &ResultSeries::dailyMean);
    const LimitSeries years = Enumerated(settings, library, forcing, &ResultSeries::annualMean);
    ExpectClose("step mean", steps.mean, a.step.mean);
    ExpectClose("step stdev", steps.stdev, a.step.stdev);
    ExpectClose("daily mean", days.mean, a.daily.mean);
    ExpectClose("daily stdev", days.stdev, a.daily.stdev);
    ExpectClose("annual mean", years.mean, a.annual.mean);
    ExpectClose("annual stdev", years.stdev, a.annual.stdev);

    // The shares sum to 1 wherever there is spread.
    for (const LimitSeries* s : {&a.step, &a.daily, &a.annual}) {
      ASSERT_EQ(s->share.size(), a.classes.size());
      for (std::size_t i = 0; i < s->mean.size(); ++i) {
        if (IsMissing(s->mean[i])) continue;
        double sum = 0;
        for (const auto& share : s->share) sum += share[i];
        if (s->stdev[i] > 0) {
          EXPECT_NEAR(sum, 1.0, 1e-12) << i;
        }
      }
    }
  }
}

// With many members the run's own mean and standard deviation come within a
// few standard errors of the limit.
TEST(AttributionTest, ALargeEnsembleApproachesTheLimit) {
  RunSettings settings;
  settings.runPerDayChoice = 0;
  settings.detailedVegetation = 1;
  settings.fraction = {0, 0.15, 0.1, 0, 0.3, 0.4, 0.05, 0};
  settings.bootstrapCount = 100000;
  const ParameterLibrary library = LibraryOf({0, 2, 3, 0, 7, 3, 3, 0});
  ForcingSeries forcing;
  forcing.flux = Flux(24 * 4, 24, {10});

  Attribution a;
  ComputeAttribution(settings, library, forcing, true, a);
  ResultSeries r;
  EnsembleOptions options;
  options.threads = 2;
  RunEnsemble(settings, library, forcing, r, options);

  int checked = 0;
  for (auto [limit, mean, stdev] : {std::tuple{&a.step, &r.stepMean, &r.stepStdev},
                                    std::tuple{&a.daily, &r.dailyMean, &r.dailyStdev}}) {
    ASSERT_EQ(limit->mean.size(), mean->size());
    for (std::size_t i = 0; i < mean->size(); ++i) {
      if (IsMissing(limit->mean[i])) {
        EXPECT_EQ((*mean)[i], M);
        continue;
      }
      const double se = StandardError(limit->stdev[i], settings.bootstrapCount);
      EXPECT_LT(std::fabs((*mean)[i] - limit->mean[i]), 5 * se) << i;
      // The sample standard deviation's own error is about σ/√(2K) for a
      // bell-shaped spread; allow a generous multiple for these lumpy ones.
      EXPECT_LT(std::fabs((*stdev)[i] - limit->stdev[i]), 10 * se + 1e-9) << i;
      ++checked;
    }
  }
  EXPECT_GT(checked, 90);
}

// One class with several sets makes all the spread; classes with one set
// make none. Missing values follow the run's rules.
TEST(AttributionTest, SharesAndMissingValues) {
  RunSettings settings;
  settings.runPerDayChoice = 1;  // 48 a day, two-step stencil
  settings.detailedVegetation = 0;
  settings.fraction = {0.3, 0, 0, 0, 0.3, 0.4, 0, 0};
  ParameterLibrary library = LibraryOf({1, 0, 0, 0, 4, 1, 0, 0});
  ForcingSeries forcing;
  forcing.flux = Flux(48 * 2 + 20, 48, {50});

  Attribution a;
  ComputeAttribution(settings, library, forcing, true, a);
  ASSERT_EQ(a.classes, (std::vector<LC>{LC::VEG, LC::PAVE, LC::BLD}));
  ASSERT_EQ(a.step.mean.size(), forcing.flux.size());
  EXPECT_EQ(a.daily.mean.size(), 2u);  // the part day at the end is dropped
  EXPECT_TRUE(a.annual.mean.empty());
  for (std::size_t t = 0; t < a.step.mean.size(); ++t) {
    // The gap and the two steps whose stencils reach it.
    if (t == 48 || t == 50 || t == 52) {
      EXPECT_EQ(a.step.mean[t], M) << t;
      EXPECT_EQ(a.step.stdev[t], M) << t;
      for (const auto& share : a.step.share) EXPECT_EQ(share[t], M) << t;
      continue;
    }
    EXPECT_NE(a.step.mean[t], M) << t;
    EXPECT_EQ(a.step.share[0][t], 0.0) << t;
    EXPECT_EQ(a.step.share[1][t], 1.0) << t;
    EXPECT_EQ(a.step.share[2][t], 0.0) << t;
  }
  for (std::size_t d = 0; d < 2; ++d) EXPECT_EQ(a.daily.share[1][d], 1.0);

  // Every class with one set: no spread, every share 0, the mean is the
  // one member's.
  library = LibraryOf({1, 0, 0, 0, 1, 1, 0, 0});
  ComputeAttribution(settings, library, forcing, true, a);
  ResultSeries r;
  settings.bootstrapCount = 1;
  testing::LiteralRunEnsemble(settings, library, forcing, r);
  for (std::size_t t = 0; t < a.step.mean.size(); ++t) {
    if (IsMissing(r.stepMean[t])) continue;
    EXPECT_EQ(a.step.stdev[t], 0.0);
    for (const auto& share : a.step.share) EXPECT_EQ(share[t], 0.0);
    EXPECT_NEAR(a.step.mean[t], r.stepMean[t], 1e-9 * (1 + std::fabs(r.stepMean[t])));
  }

  // Steps are left out unless asked for; no class taking part leaves all empty.
  ComputeAttribution(settings, library, forcing, false, a);
  EXPECT_TRUE(a.step.mean.empty());
  EXPECT_EQ(a.daily.mean.size(), 2u);
  settings.fraction = {0, 0.5, 0.5, 0, 0, 0, 0, 0};  // TREE and GRASS, but no such sets
  ComputeAttribution(settings, library, forcing, true, a);
  EXPECT_TRUE(a.classes.empty());
  EXPECT_TRUE(a.step.mean.empty() && a.daily.mean.empty() && a.annual.mean.empty());
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
  }
  return true;
}

// One basis for a forcing, combined for many fraction sets (the cells of a
// map), gives what each set's own ComputeAttribution gives, bit for bit,
// whatever classes a set has, for either vegetation choice.
TEST(AttributionTest, ABasisCombinedPerFractionSetEqualsEachSetAlone) {
  ForcingSeries forcing;
  forcing.flux = Flux(48 * 369 + 7, 48, {3, 100, 101, 5000, 48 * 369 + 6});
  const ParameterLibrary library = LibraryOf({3, 2, 1, 0, 4, 2, 1, 3});
  for (int detailed : {0, 1}) {
    RunSettings base;
    base.detailedVegetation = detailed;
    base.runPerDayChoice = 1;
    AttributionBasis basis;
    ComputeAttributionBasis(base, library, forcing, true, basis);
    const std::vector<std::array<double, kClassCount>> sets = {
        {0.1, 0.2, 0.1, 0.05, 0.3, 0.2, 0.05, 0.0},
        {0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0},
        {0.33, 0.0, 0.5, 0.0, 0.0, 0.07, 0.0, 0.1},
        {0.0, 0.0, 0.0, 0.5, 0.0, 0.0, 0.0, 0.0},  // only a class without sets
    };
    for (const auto& f : sets) {
      RunSettings s = base;
      for (int c = 0; c < kClassCount; ++c) s.fraction[c] = f[c];
      Attribution alone, combined, noStepShares;
      ComputeAttribution(s, library, forcing, true, alone);
      CombineAttribution(basis, s, library, combined);
      // A map keeps no step shares; the rest is the same.
      CombineAttribution(basis, s, library, noStepShares, false);
      ASSERT_EQ(combined.classes, alone.classes);
      EXPECT_TRUE(noStepShares.step.share.empty());
      for (auto kind : {&Attribution::step, &Attribution::daily, &Attribution::annual}) {
        const LimitSeries& a = alone.*kind;
        for (const LimitSeries* b : {&(combined.*kind), &(noStepShares.*kind)}) {
          EXPECT_TRUE(SameBits(a.mean, b->mean));
          EXPECT_TRUE(SameBits(a.stdev, b->stdev));
          if (b == &noStepShares.step) continue;
          ASSERT_EQ(a.share.size(), b->share.size());
          for (std::size_t c = 0; c < a.share.size(); ++c) {
            EXPECT_TRUE(SameBits(a.share[c], b->share[c]));
          }
        }
      }
    }
  }
}

// The step limit, bit for bit, as the sums read when written out one step
// at a time: per class the sets in list order (the mean, then the spread
// about it), then the classes in class order. Whatever the loops' blocking
// or vector width, these are the bits; lengths that end inside a block and
// inside a vector.
TEST(AttributionTest, StepLimitIsTheSumsInTheirOrderBitForBit) {
  const ParameterLibrary library = LibraryOf({3, 2, 1, 0, 7, 3, 2, 1});
  for (int steps : {5, 48 * 11 + 1, 48 * 369 + 7}) {
    ForcingSeries forcing;
    forcing.flux = Flux(steps, 48, {2, steps / 3, steps - 1});
    RunSettings s;
    s.runPerDayChoice = 1;
    s.detailedVegetation = 0;
    s.fraction = {0.15, 0, 0, 0, 0.3, 0.35, 0.1, 0.1};
    Attribution a;
    ComputeAttribution(s, library, forcing, true, a);
    const long n = static_cast<long>(steps);
    const long h = s.stencilHalfWidth();
    std::vector<double> mean(steps, M), stdev(steps, M);
    std::vector<double> g;
    ComputeClassFlux(CoefficientSet{}, forcing.flux, static_cast<int>(h), g);
    for (long t = 0; t < n; ++t) {
      if (IsMissing(g[t])) continue;
      const double x = forcing.flux[t], rate = RateAt(forcing.flux.data(), n, t, h);
      double sum = 0, variance = 0;
      for (LC c : a.classes) {
        const std::vector<CoefficientSet>& sets = library.list(c);
        const std::vector<double> w = DrawWeights(static_cast<int>(sets.size()));
        double m = 0, v = 0;
        for (std::size_t j = 0; j < sets.size(); ++j) m += w[j] * ClassFluxOf(x, rate, sets[j]);
        for (std::size_t j = 0; j < sets.size(); ++j) {
          const double d = ClassFluxOf(x, rate, sets[j]) - m;
          v += w[j] * (d * d);
        }
        const double f = s.fractionOf(c);
        sum += f * m;
        variance += (f * f) * v;
      }
      mean[t] = sum;
      stdev[t] = std::sqrt(variance);
    }
    EXPECT_TRUE(SameBits(a.step.mean, mean)) << steps;
    EXPECT_TRUE(SameBits(a.step.stdev, stdev)) << steps;
  }
}

TEST(AttributionTest, StandardError) {
  EXPECT_EQ(StandardError(6.0, 100), 0.6);
  EXPECT_EQ(StandardError(M, 100), M);
  EXPECT_EQ(StandardError(1.0, 0), M);
}

}  // namespace
}  // namespace qsf
