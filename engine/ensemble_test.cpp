#include "engine/ensemble.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/testing/literal_ensemble.h"

namespace qsf {
namespace {

constexpr double M = MISSING_VALUE;
using LC = LandCoverClass;

// Same bits, except that any two not-a-numbers match: which payload an
// operation on two of them keeps is up to the compiler's operand order.
bool SameBits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

::testing::AssertionResult SameSeries(const char* what, const std::vector<double>& expected,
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

::testing::AssertionResult SameResults(const ResultSeries& expected, const ResultSeries& actual) {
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

Built Build(const Case& c, std::uint64_t seed) {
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

const Case kCases[] = {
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
    {"one step", 1, 1, 0, 10, {2, 0, 0, 0, 2, 2, 2, 0}, kDefault},
    {"no steps", 0, 1, 0, 10, {2, 0, 0, 0, 2, 2, 2, 0}, kDefault},
    {"no members", 17520, 1, 0, 0, {2, 0, 0, 0, 2, 2, 2, 0}, kDefault},
    {"one member, two years", 17521, 0, 0, 1, {2, 0, 0, 0, 2, 2, 2, 0}, kDefault, Gaps::kScattered},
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

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EnsembleVsLiteral : public ::testing::TestWithParam<Case> {};

// Kernel widths: scalar, SSE2 and AVX2 (where the CPU has it; the test
// below says so when it has not).
constexpr int kWidths[] = {1, 2, 4};

// The streaming ensemble gives the literal algorithm's bits for any thread
// count and kernel width, and leaves the generator where the literal one
// does.
TEST_P(EnsembleVsLiteral, SameBitsForAnyThreadCountAndWidth) {
  const Case& c = GetParam();
  const Built b = Build(c, c.steps * 31 + c.members);
  constexpr std::uint32_t kStart = 12345;

  testing::SetDrawState(kStart);
  ResultSeries expected;
  testing::LiteralRunEnsemble(b.settings, b.library, b.forcing, expected);
  const std::uint32_t after = testing::DrawState();

  for (int width : kWidths) {
    if (!KernelWidthAvailable(width)) continue;
    for (int threads : {0, 1, 2, 5}) {  // 0: as many as the machine has
      SCOPED_TRACE("width " + std::to_string(width) + ", threads " + std::to_string(threads));
      testing::SetDrawState(kStart);
      ResultSeries actual;
      actual.stepMean = {1, 2, 3};  // replaced, not appended to
      actual.annualMean = {4};
      EnsembleOptions options;
      options.threads = threads;
      options.exactThreads = threads > 0;  // the threaded paths even for small runs
      options.kernelWidth = width;
      RunEnsemble(b.settings, b.library, b.forcing, actual, options);
      EXPECT_EQ(testing::DrawState(), after);
      EXPECT_TRUE(SameResults(expected, actual));
    }
  }
}

// Says which kernel widths the table above could not run on this CPU.
TEST(EnsembleKernels, EveryWidthThisCpuHasIsCompared) {
  EXPECT_TRUE(KernelWidthAvailable(1));
  EXPECT_TRUE(KernelWidthAvailable(2));
  EXPECT_FALSE(KernelWidthAvailable(3));
  if (!KernelWidthAvailable(4)) {
    GTEST_SKIP() << "no AVX2 on this CPU (or not an x86-64 build): the 4-wide kernels were "
                    "not compared";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EnsembleVsLiteral, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// A second run continues the draws, so it differs from the first, and both
// engines still agree run for run.
TEST(Ensemble, SecondRunContinuesTheDraws) {
  const Case c = {"", 480, 1, 0, 300, {4, 0, 0, 0, 4, 4, 4, 0}, kDefault};
  const Built b = Build(c, 7);
  testing::SetDrawState(1);
  ResultSeries literal1, literal2, engine1, engine2;
  testing::LiteralRunEnsemble(b.settings, b.library, b.forcing, literal1);
  testing::LiteralRunEnsemble(b.settings, b.library, b.forcing, literal2);
  testing::SetDrawState(1);
  EnsembleOptions options;
  options.threads = 2;
  options.exactThreads = true;
  RunEnsemble(b.settings, b.library, b.forcing, engine1, options);
  options.threads = 1;
  RunEnsemble(b.settings, b.library, b.forcing, engine2, options);
  EXPECT_TRUE(SameResults(literal1, engine1));
  EXPECT_TRUE(SameResults(literal2, engine2));
  EXPECT_FALSE(SameSeries("stepMean", engine1.stepMean, engine2.stepMean));
}

// A run handed its own generator draws from it alone: the process-wide
// sequence stays where it was, and the run is the one the process-wide
// generator gives from the same state.
TEST(Ensemble, OwnGeneratorLeavesTheProcessSequenceAlone) {
  const Case c = {"", 480, 1, 0, 300, {4, 0, 0, 0, 4, 4, 4, 0}, kDefault};
  const Built b = Build(c, 11);
  testing::SetDrawState(1);
  ResultSeries shared;
  RunEnsemble(b.settings, b.library, b.forcing, shared);
  const std::uint32_t sharedAfter = testing::DrawState();

  testing::SetDrawState(77);
  DrawGenerator own(1), literalOwn(1);
  EnsembleOptions options;
  options.draws = &own;
  ResultSeries mine, literal;
  RunEnsemble(b.settings, b.library, b.forcing, mine, options);
  testing::LiteralRunEnsemble(b.settings, b.library, b.forcing, literal, &literalOwn);
  EXPECT_EQ(testing::DrawState(), 77u);
  EXPECT_EQ(own.state(), sharedAfter);
  EXPECT_EQ(literalOwn.state(), sharedAfter);
  EXPECT_TRUE(SameResults(shared, mine));
  EXPECT_TRUE(SameResults(shared, literal));
}

TEST(NextDraw, KnownSequenceFromStateOne) {
  // state' = state·214013 + 2531011 mod 2^32, output (state' >> 16) & 0x7FFF:
  // from 1, the first state is 2745024 = 41·65536 + 57408, so 41.
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  testing::SetDrawState(1);
  NextDraw();
  EXPECT_EQ(testing::DrawState(), 2745024u);
  testing::SetDrawState(1);
  for (int e : expected) EXPECT_EQ(NextDraw(), e);
  // The output keeps 15 bits of the high half only.
  testing::SetDrawState(0xFFFFFFFFu);
  EXPECT_EQ(NextDraw(), static_cast<int>(((0xFFFFFFFFu * 214013u + 2531011u) >> 16) & 0x7FFF));
  // The draw rule is the draw modulo the list's size.
  DrawGenerator g(1);
  EXPECT_EQ(DrawIndex(g, 7), 41u % 7);
  EXPECT_EQ(DrawIndex(g, 1000), 18467u % 1000);
  EXPECT_EQ(g.state(), 2745024u * 214013u + 2531011u);
}

TEST(Ensemble, NoTakingPartClassGivesEmptyResultsAndNoDraws) {
  RunSettings settings;  // VEG, PAVE, BLD, SOIL take part if they have sets
  ParameterLibrary library;
  library.list(LC::TREE) = {{1, 0, 0}};   // needs detailed vegetation
  library.list(LC::WATER) = {{1, 0, 0}};  // fraction 0
  ForcingSeries forcing;
  forcing.flux.assign(17520, 10.0);
  ResultSeries results;
  results.dailyMean = {1};
  testing::SetDrawState(99);
  RunEnsemble(settings, library, forcing, results);
  EXPECT_EQ(testing::DrawState(), 99u);
  EXPECT_TRUE(results.stepMean.empty() && results.stepStdev.empty());
  EXPECT_TRUE(results.dailyMean.empty() && results.dailyStdev.empty());
  EXPECT_TRUE(results.annualMean.empty() && results.annualStdev.empty());
}

// One draw per member per taking-part class, even with nothing to compute.
TEST(Ensemble, DrawsAreMadeEvenForAnEmptyForcingSeries) {
  RunSettings settings;
  settings.bootstrapCount = 7;
  ParameterLibrary library;
  library.list(LC::PAVE) = {{1, 0, 0}, {2, 0, 0}};
  library.list(LC::BLD) = {{1, 0, 0}};
  ForcingSeries forcing;
  testing::SetDrawState(5);
  for (int i = 0; i < 14; ++i) NextDraw();
  const std::uint32_t after = testing::DrawState();
  testing::SetDrawState(5);
  ResultSeries results;
  RunEnsemble(settings, library, forcing, results);
  EXPECT_EQ(testing::DrawState(), after);
  EXPECT_TRUE(results.stepMean.empty());
}

// Detailed vegetation with one TREE set: every member takes TREE set 0 and
// VEG's five sets play no part, not even in the draws; with one set in every
// taking-part class the members agree, so the spread is 0 or a rounding
// residue, never a not-a-number.
TEST(Ensemble, SingleSetPerClassGivesNoSpread) {
  RunSettings settings;
  settings.detailedVegetation = 1;
  settings.fraction = {0, 0.11, 0, 0, 0.22, 0.62, 0.05, 0};
  settings.bootstrapCount = 50;
  ParameterLibrary library;
  library.list(LC::TREE) = {{0.3, 0.1, 2}};
  library.list(LC::PAVE) = {{0.5, 0.2, -1}};
  library.list(LC::BLD) = {{0.1, 0.3, 0.7}};
  library.list(LC::SOIL) = {{0.2, 0, 0}};
  ForcingSeries forcing;
  for (int t = 0; t < 96; ++t) forcing.flux.push_back(0.1 * t + 0.3);

  testing::SetDrawState(1);
  ResultSeries withoutVeg;
  RunEnsemble(settings, library, forcing, withoutVeg);
  const std::uint32_t after = testing::DrawState();
  library.list(LC::VEG) = {{9, 9, 9}, {8, 8, 8}, {7, 7, 7}, {6, 6, 6}, {5, 5, 5}};
  testing::SetDrawState(1);
  ResultSeries results;
  RunEnsemble(settings, library, forcing, results);
  EXPECT_EQ(testing::DrawState(), after);
  EXPECT_TRUE(SameResults(withoutVeg, results));

  ASSERT_EQ(results.dailyMean.size(), 2u);
  for (double sd : results.stepStdev) {
    EXPECT_FALSE(std::isnan(sd));
    EXPECT_GE(sd, 0);
    EXPECT_LT(sd, 1e-6);
  }
}

TEST(Ensemble, DayAndYearEnds) {
  RunSettings settings;
  settings.runPerDayChoice = 0;  // 24 a day
  settings.bootstrapCount = 3;
  settings.fraction = {0, 0, 0, 0, 1, 0, 0, 0};
  ParameterLibrary library;
  library.list(LC::PAVE) = {{1, 0, 0}};  // G = X
  ForcingSeries forcing;
  for (int t = 0; t < 47; ++t) forcing.flux.push_back(t < 24 ? 2.0 : 5.0);
  forcing.flux[3] = M;  // the first day averages its other steps only
  ResultSeries results;
  RunEnsemble(settings, library, forcing, results);
  EXPECT_EQ(results.stepMean.size(), 47u);
  EXPECT_EQ(results.dailyMean, std::vector<double>{2.0});  // steps 24–46 give no day
  EXPECT_EQ(results.dailyStdev, std::vector<double>{0.0});
  EXPECT_TRUE(results.annualMean.empty());
  EXPECT_EQ(results.stepMean[3], M);
  EXPECT_EQ(results.stepStdev[3], M);

  // An all-missing day has a missing daily mean; a full year gives one value.
  forcing.flux.assign(24 * 365 + 30, 4.0);
  for (int t = 48; t < 72; ++t) forcing.flux[t] = M;
  RunEnsemble(settings, library, forcing, results);
  ASSERT_EQ(results.dailyMean.size(), 366u);
  EXPECT_EQ(results.dailyMean[1], 4.0);
  EXPECT_EQ(results.dailyMean[2], M);
  EXPECT_EQ(results.dailyStdev[2], M);
  EXPECT_EQ(results.annualMean, std::vector<double>{4.0});
}

TEST(Ensemble, ProgressIsReportedOnTheCallingThread) {
  const Case c = {"", 8760, 1, 0, 40, {3, 0, 0, 0, 3, 3, 3, 0}, kDefault};
  const Built b = Build(c, 3);
  const std::thread::id caller = std::this_thread::get_id();
  for (int threads : {1, 2}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<int> done;
    bool elsewhere = false;
    EnsembleOptions options;
    options.threads = threads;
    options.exactThreads = true;
    options.progress = [&](int d, int total) {
      if (std::this_thread::get_id() != caller) elsewhere = true;
      EXPECT_EQ(total, 40);
      done.push_back(d);
    };
    ResultSeries results;
    RunEnsemble(b.settings, b.library, b.forcing, results, options);
    EXPECT_FALSE(elsewhere);
    // Alone, the calling thread reports along the way; with a helper on a
    // busy machine the helper may do every item, leaving only the end.
    ASSERT_GE(done.size(), threads == 1 ? 2u : 1u);
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_EQ(done.back(), 40);
  }
}

// The callback's exception leaves the run once every thread has stopped,
// and the next run works as usual.
TEST(Ensemble, ProgressThatThrowsEndsTheRun) {
  const Case c = {"", 8760, 1, 0, 40, {3, 0, 0, 0, 3, 3, 3, 0}, kDefault};
  const Built b = Build(c, 4);
  EnsembleOptions options;
  options.threads = 3;
  options.exactThreads = true;
  int calls = 0;
  options.progress = [&](int, int) {
    ++calls;
    throw std::runtime_error("stop");
  };
  ResultSeries results;
  EXPECT_THROW(RunEnsemble(b.settings, b.library, b.forcing, results, options), std::runtime_error);
  EXPECT_EQ(calls, 1);
  testing::SetDrawState(8);
  ResultSeries expected;
  testing::LiteralRunEnsemble(b.settings, b.library, b.forcing, expected);
  testing::SetDrawState(8);
  options.progress = nullptr;
  RunEnsemble(b.settings, b.library, b.forcing, results, options);
  EXPECT_TRUE(SameResults(expected, results));
}

// A callback that throws at once stops a run of many segments before its
// end: the last step is never computed (the results start as the marker).
TEST(Ensemble, ProgressThatThrowsStopsTheRunEarly) {
  const Case c = {"", 8760 * 20, 1, 0, 2000, {3, 0, 0, 0, 3, 3, 3, 0}, kDefault};
  const Built b = Build(c, 5);
  for (int threads : {1, 2}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    EnsembleOptions options;
    options.threads = threads;
    options.progress = [](int, int) { throw std::runtime_error("stop"); };
    ResultSeries results;
    EXPECT_THROW(RunEnsemble(b.settings, b.library, b.forcing, results, options),
                 std::runtime_error);
    ASSERT_EQ(results.stepMean.size(), b.forcing.flux.size());
    EXPECT_EQ(results.stepMean.back(), M);
    EXPECT_EQ(results.annualMean.back(), M);
  }
}

struct StatsCase {
  const char* name;
  std::vector<std::vector<double>> members;
  std::vector<double> mean, stdev;
};

TEST(EnsembleStats, EdgeCases) {
  const StatsCase cases[] = {
      {"1, 2, 3 and a missing value", {{1}, {2}, {M}, {3}}, {2}, {1}},
      {"all missing", {{M, 1}, {M, 1}, {M, 1}}, {M, 1}, {M, 0}},
      {"one member", {{5, M, -2}}, {5, M, -2}, {M, M, M}},
      {"one present value among many", {{M}, {M}, {7.5}, {M}, {M}}, {7.5}, {M}},
      // The one-pass variance of three 0.1 rounds to about −1.7e−18: no spread.
      {"equal values with a negative residue", {{0.1}, {0.1}, {0.1}}, {(0.1 + 0.1 + 0.1) / 3}, {0}},
      {"equal values with a positive residue",
       {{0.1}, {0.1}, {0.1}, {0.1}, {0.1}},
       {((((0.1 + 0.1) + 0.1) + 0.1) + 0.1) / 5},
       {std::sqrt(1.734723475976807e-18)}},
      {"no members", {}, {}, {}},
      {"members of length 0", {{}, {}}, {}, {}},
  };
  for (const StatsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> mean, stdev, literalMean, literalStdev;
    ComputeEnsembleStats(c.members, mean, stdev);
    EXPECT_TRUE(SameSeries("mean", c.mean, mean));
    EXPECT_TRUE(SameSeries("stdev", c.stdev, stdev));
    testing::LiteralEnsembleStats(c.members, literalMean, literalStdev);
    EXPECT_TRUE(SameSeries("literal mean", c.mean, literalMean));
    EXPECT_TRUE(SameSeries("literal stdev", c.stdev, literalStdev));
  }
}

// Not a valid input for the plain algorithm, which would read past the end:
// a member shorter than the first counts as missing where it has no value.
TEST(EnsembleStats, ShorterMemberCountsAsMissing) {
  std::vector<double> mean, stdev;
  ComputeEnsembleStats({{1, 2, 4}, {3}, {5, 6}}, mean, stdev);
  EXPECT_EQ(mean, (std::vector<double>{3, 4, 4}));
  EXPECT_EQ(stdev, (std::vector<double>{2, std::sqrt(8.0), M}));
}

TEST(EnsembleStats, SameBitsAsLiteralOnRandomMembers) {
  Inputs in(11);
  std::vector<std::vector<double>> members(37, std::vector<double>(103));
  for (auto& member : members) {
    for (double& x : member) {
      const double r = in.Uniform(0, 1);
      x = r < 0.1 ? M : r < 0.2 ? 0.1 : in.Uniform(-1e3, 1e3);
    }
  }
  std::vector<double> mean, stdev, literalMean, literalStdev;
  ComputeEnsembleStats(members, mean, stdev);
  testing::LiteralEnsembleStats(members, literalMean, literalStdev);
  EXPECT_TRUE(SameSeries("mean", literalMean, mean));
  EXPECT_TRUE(SameSeries("stdev", literalStdev, stdev));
}

}  // namespace
}  // namespace qsf
