// What the ensemble's tests share: bit-exact comparisons, a generator of
// inputs of their own, and the table of cases run against the literal
// reference.
#ifndef QSF_ENGINE_ENSEMBLE_TEST_SUPPORT_H_
#define QSF_ENGINE_ENSEMBLE_TEST_SUPPORT_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qsf.h"

namespace qsf::ensemble_test {

constexpr double M = MISSING_VALUE;
using LC = LandCoverClass;

// Same bits, except that any two not-a-numbers match: which payload an
// operation on two of them keeps is up to the compiler's operand order.
inline bool SameBits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline ::testing::AssertionResult SameSeries(const char* what, const std::vector<double>& expected,
                                             const std::vector<double>& actual) {
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure()
           << what << ": length " << actual.size() << ", expected " << expected.size();
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (!SameBits(expected[i], actual[i])) {
      return ::testing::AssertionFailure()
             << what << "[" << i << "] = " << actual[i] << " (0x" << std::hex
             << std::bit_cast<std::uint64_t>(actual[i]) << "), expected " << std::dec << expected[i]
             << " (0x" << std::hex << std::bit_cast<std::uint64_t>(expected[i]) << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult SameResults(const ResultSeries& expected,
                                              const ResultSeries& actual) {
  const std::pair<const char*, std::vector<double> ResultSeries::*> lists[] = {
      {"stepMean", &ResultSeries::stepMean},     {"stepStdev", &ResultSeries::stepStdev},
      {"dailyMean", &ResultSeries::dailyMean},   {"dailyStdev", &ResultSeries::dailyStdev},
      {"annualMean", &ResultSeries::annualMean}, {"annualStdev", &ResultSeries::annualStdev},
  };
  for (const auto& [name, list] : lists) {
    ::testing::AssertionResult r = SameSeries(name, expected.*list, actual.*list);
    if (!r) return r;
  }
  return ::testing::AssertionSuccess();
}

// A small generator of our own for the inputs, so that the draws of the
// ensemble are not disturbed.
class Inputs {
 public:
  explicit Inputs(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  double Uniform(double lo, double hi) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return lo + (hi - lo) * static_cast<double>(state_ >> 11) * 0x1.0p-53;
  }
  long Below(long n) { return static_cast<long>(Uniform(0, static_cast<double>(n))); }

 private:
  std::uint64_t state_;
};

enum class Gaps { kNone, kScattered, kRuns };

struct Case {
  const char* name;
  long steps;
  int runPerDayChoice;
  int detailedVegetation;
  int members;
  std::array<int, kClassCount> sets;  // sets in each class's list
  std::array<double, kClassCount> fractions;
  Gaps gaps = Gaps::kNone;
  // Plants values equal to MISSING_VALUE by coincidence: as a class's G, as
  // a rate of change, and as a weighted class value and combined sum.
  bool coincidences = false;
  bool nonFinite = false;
};

constexpr std::array<double, kClassCount> kDefault = {0.11, 0, 0, 0, 0.22, 0.62, 0.05, 0};
constexpr std::array<double, kClassCount> kSpread = {0.11, 0.2, 0.1, 0.05, 0.22, 0.27, 0.05, 0.1};

struct Built {
  RunSettings settings;
  ParameterLibrary library;
  ForcingSeries forcing;
};

inline Built Build(const Case& c, std::uint64_t seed) {
  Built b;
  Inputs in(seed);
  b.settings.runPerDayChoice = c.runPerDayChoice;
  b.settings.detailedVegetation = c.detailedVegetation;
  b.settings.bootstrapCount = c.members;
  b.settings.fraction = c.fractions;
  const int D = b.settings.stepsPerDay();
  const int h = b.settings.stencilHalfWidth();
  std::vector<double>& x = b.forcing.flux;
  for (long t = 0; t < c.steps; ++t) {
    const double phase = static_cast<double>(t % D) / D;
    x.push_back(400 * std::sin(6.283185307179586 * phase) + in.Uniform(-80, 120));
  }
  if (c.gaps == Gaps::kScattered) {
    for (long i = 0; i < c.steps / 37; ++i) x[in.Below(c.steps)] = M;
  } else if (c.gaps == Gaps::kRuns) {
    for (long i = 0; i < c.steps / 500 + 1; ++i) {
      const long at = in.Below(c.steps);
      const long run = 1 + in.Below(9);
      for (long t = at; t < std::min(c.steps, at + run); ++t) x[t] = M;
    }
    // A whole missing day, so its daily value is missing in every member.
    if (c.steps > 3 * D) {
      for (long t = D; t < 2 * D; ++t) x[t] = M;
    }
  }
  for (int k = 0; k < kClassCount; ++k) {
    for (int i = 0; i < c.sets[k]; ++i) {
      b.library.lists[k].push_back(
          {in.Uniform(0.05, 0.6), in.Uniform(-0.4, 0.4), in.Uniform(-40, 40)});
    }
  }
  if (c.coincidences && c.steps >= 12) {
    // G = 2·(M/2) = M wherever a2 is 0.
    b.library.list(LC::PAVE).push_back({2, 0, 0});
    for (long t = 3; t < c.steps; t += 11) x[t] = M / 2;
    // G = 2M, weighted by 0.5 to M; with the other classes' G exactly 0 the
    // combined value is M as well.
    b.settings.fraction = {0, 0, 0, 0, 0.5, 0.25, 0.25, 0};
    b.library.list(LC::PAVE).push_back({1, 0, 0});
    b.library.list(LC::BLD).push_back({0, 0, 0});
    b.library.list(LC::SOIL) = {{0, 0, 0}, {0, 0, 0}, {0.5, 0.1, -3}};
    for (long t = 5; t < c.steps; t += 7) x[t] = 2 * M;
    // A rate of change of exactly M: (2M − 0) × 0.5.
    x[c.steps / 2 - h] = 0;
    x[c.steps / 2 + h] = 2 * M;
  }
  if (c.nonFinite && c.steps >= 20) {
    x[4] = 1e308;
    x[9] = -1e308;
    x[10] = 1e308;
    x[15] = std::numeric_limits<double>::infinity();
    x[17] = std::numeric_limits<double>::quiet_NaN();
    b.library.list(LC::BLD).push_back({10, 3, 0});
  }
  return b;
}

inline const Case kCases[] = {
    {"no lists", 100, 1, 0, 5, {0, 0, 0, 0, 0, 0, 0, 0}, kDefault},
    {"only non-taking classes", 100, 1, 0, 5, {0, 4, 4, 4, 0, 0, 0, 3}, kDefault},
    {"one set each", 17521, 1, 0, 3, {1, 0, 0, 0, 1, 1, 1, 0}, kDefault},
    {"one set each, many members", 96, 0, 0, 1000, {1, 1, 1, 1, 1, 1, 1, 1}, kSpread},
    {"many sets", 8760, 0, 0, 40, {5, 3, 3, 3, 7, 4, 6, 2}, kSpread},
    {"detailed vegetation", 17520, 2, 1, 25, {5, 4, 1, 3, 2, 2, 2, 2}, kSpread},
    {"detailed flag 2: no vegetation class", 480, 1, 2, 20, {5, 4, 1, 3, 2, 2, 2, 2}, kSpread},
    {"zero and tiny fractions",
     8759,
     1,
     0,
     30,
     {3, 3, 3, 3, 3, 3, 3, 3},
     {5e-324, 0.2, 0, 1e-300, 0.3, 0.5, 0, 1e-17}},
    {"missing runs", 17519, 1, 0, 20, {4, 0, 0, 0, 3, 5, 2, 0}, kDefault, Gaps::kRuns},
    {"scattered missing, 24 a day",
     8761,
     0,
     1,
     20,
     {2, 3, 3, 3, 3, 3, 3, 3},
     kSpread,
     Gaps::kScattered},
    {"missing, stencil 1 at 48 a day",
     2000,
     2,
     0,
     60,
     {3, 0, 0, 0, 3, 3, 3, 3},
     kSpread,
     Gaps::kRuns},
    {"coincidences", 500, 1, 0, 200, {0, 0, 0, 0, 2, 1, 1, 0}, kDefault, Gaps::kNone, true},
    {"coincidences, 24 a day",
     300,
     0,
     0,
     100,
     {0, 0, 0, 0, 1, 2, 1, 0},
     kDefault,
     Gaps::kScattered,
     true},
    {"1000 members, 48 steps", 48, 1, 0, 1000, {5, 0, 0, 0, 5, 5, 5, 0}, kDefault},
    {"1000 members, 47 steps", 47, 0, 0, 1000, {5, 0, 0, 0, 5, 5, 5, 0}, kDefault},
    {"1000 members with gaps", 481, 1, 0, 1000, {3, 0, 0, 0, 4, 5, 6, 0}, kDefault, Gaps::kRuns},
    // So many distinct draws that the working buffers cap the segment
    // length, down to its minimum in the second.
    {"5000 members, 300 sets",
     500,
     1,
     0,
     5000,
     {300, 0, 0, 0, 300, 300, 0, 0},
     kDefault,
     Gaps::kScattered},
    {"20000 members, 400 sets", 130, 0, 0, 20000, {400, 0, 0, 0, 400, 400, 0, 0}, kDefault},
    // More tuples than the members' tile holds: members add the rows of
    // their last class, or of their last three, to their prefix's values,
    // also where a prefix's class has a G equal to the marker.
    {"many tuples, one row added",
     100,
     1,
     0,
     20000,
     {0, 0, 0, 0, 60, 60, 3, 0},
     kDefault,
     Gaps::kRuns},
    {"many tuples, coincidences",
     300,
     1,
     0,
     20000,
     {0, 0, 0, 0, 60, 60, 3, 0},
     kDefault,
     Gaps::kScattered,
     true},
    {"many tuples, three rows added", 70, 1, 0, 20000, {100, 0, 0, 0, 100, 100, 100, 0}, kDefault},
    // Prefixes of five classes: their partial sums shared between
    // neighbouring prefixes over several levels.
    {"many tuples, six classes",
     100,
     1,
     1,
     20000,
     {0, 5, 5, 5, 5, 5, 5, 0},
     kSpread,
     Gaps::kScattered},
    {"one step", 1, 1, 0, 10, {2, 0, 0, 0, 2, 2, 2, 0}, kDefault},
    {"no steps", 0, 1, 0, 10, {2, 0, 0, 0, 2, 2, 2, 0}, kDefault},
    {"no members", 17520, 1, 0, 0, {2, 0, 0, 0, 2, 2, 2, 0}, kDefault},
    {"one member, two years", 17521, 0, 0, 1, {2, 0, 0, 0, 2, 2, 2, 0}, kDefault, Gaps::kScattered},
    // Pieces of whole years, the last with the series' rest: at two
    // threads the third piece is shared by both, at five every piece is.
    {"three years and a day, missing runs",
     8760 * 3 + 30,
     0,
     0,
     30,
     {3, 0, 0, 0, 3, 2, 3, 0},
     kDefault,
     Gaps::kRuns},
    {"two members", 17520, 1, 0, 2, {2, 0, 0, 0, 2, 2, 2, 0}, kDefault},
    {"non-finite values",
     200,
     1,
     0,
     50,
     {2, 0, 0, 0, 2, 2, 2, 0},
     kDefault,
     Gaps::kNone,
     false,
     true},
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

}  // namespace qsf::ensemble_test

#endif  // QSF_ENGINE_ENSEMBLE_TEST_SUPPORT_H_
