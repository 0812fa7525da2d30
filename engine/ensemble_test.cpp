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

#include "engine/ensemble_test_support.h"
#include "engine/testing/literal_ensemble.h"

namespace qsf {
namespace {

using namespace ensemble_test;
using LC = LandCoverClass;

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

// The member sums run over whole blocks of steps and add +0 at a gap: a
// gap (or a run of them) starting at every offset within a block, and
// reaching into the next, leaves the literal algorithm's bits, with chunk
// ends and day ends falling inside and beside the gaps.
TEST(EnsembleGaps, AGapAtEveryOffsetOfABlockKeepsTheBits) {
  const Case c = {"gaps", 48 * 6, 1, 0, 300, {3, 0, 0, 0, 3, 3, 3, 0}, kDefault};
  const Built clean = Build(c, 77);
  for (int offset = 0; offset < 16; ++offset) {
    Built b = clean;
    const long run = 1 + offset % 4;
    for (long block : {1, 4, 7, 10, 13, 16}) {
      for (long t = 16 * block + offset; t < 16 * block + offset + run; ++t) {
        b.forcing.flux[static_cast<std::size_t>(t)] = MISSING_VALUE;
      }
    }
    testing::SetDrawState(99);
    ResultSeries expected;
    testing::LiteralRunEnsemble(b.settings, b.library, b.forcing, expected);
    for (int width : kWidths) {
      if (!KernelWidthAvailable(width)) continue;
      for (int threads : {1, 3}) {
        SCOPED_TRACE("offset " + std::to_string(offset) + ", width " + std::to_string(width) +
                     ", threads " + std::to_string(threads));
        testing::SetDrawState(99);
        ResultSeries actual;
        EnsembleOptions options;
        options.threads = threads;
        options.exactThreads = true;
        options.kernelWidth = width;
        RunEnsemble(b.settings, b.library, b.forcing, actual, options);
        EXPECT_TRUE(SameResults(expected, actual));
      }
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
