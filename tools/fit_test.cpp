#include "tools/fit.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/class_flux.h"
#include "files/forcing_file.h"

namespace qsf::fit {
namespace {

constexpr double M = MISSING_VALUE;

// A driving flux with a daily cycle and some noise, from a fixed generator.
std::vector<double> SyntheticFlux(int steps, int stepsPerDay, double offset = 0) {
  std::uint64_t state = 12345;
  std::vector<double> x;
  for (int k = 0; k < steps; ++k) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double noise = static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
    const double phase = 2 * M_PI * (k % stepsPerDay) / stepsPerDay;
    x.push_back(offset + 300 * std::max(-0.2, -std::cos(phase)) + 40 * noise);
  }
  return x;
}

// G as the model computes it over a longer series, cut to its middle: at the
// ends of the cut series the measured G then follows a real rate, where the
// model (and a fit that kept those steps) would assume 0.
void Measure(const CoefficientSet& set, int h, std::vector<double>& x, std::vector<double>& g) {
  std::vector<double> full;
  ComputeClassFlux(set, x, h, full);
  x = std::vector<double>(x.begin() + 3, x.end() - 3);
  g = std::vector<double>(full.begin() + 3, full.end() - 3);
}

TEST(FitCoefficients, RecoversTheCoefficientsOfASyntheticSeries) {
  struct Case {
    const char* what;
    CoefficientSet set;
    int stepsPerDay, h;
    double offset;
    std::vector<int> missing;  // flux steps set missing
  } cases[] = {
      {"48 a day", {0.32, 0.54, -27.4}, 48, 2, 0, {}},
      {"24 a day", {0.81, 0.10, -79.9}, 24, 1, 0, {}},
      {"negative a2, gaps", {0.83, -0.83, -24.6}, 48, 2, 0, {10, 11, 50, 97}},
      {"large offset of the flux", {0.11, 0.11, -12.3}, 48, 2, 5000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> x = SyntheticFlux(5 * c.stepsPerDay + 6, c.stepsPerDay, c.offset);
    for (int k : c.missing) x[k + 3] = M;
    std::vector<double> g;
    Measure(c.set, c.h, x, g);
    const FitResult r = FitCoefficients(x, g, c.h);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NEAR(r.set.a1, c.set.a1, 1e-9);
    EXPECT_NEAR(r.set.a2, c.set.a2, 1e-9);
    EXPECT_NEAR(r.set.a3, c.set.a3, 1e-9 * (1 + c.offset));
    EXPECT_EQ(r.edgeSteps, 2 * c.h);
    // A missing flux value takes out its own step and the two steps whose
    // stencil ends on it.
    EXPECT_EQ(r.missingSteps + r.used + r.edgeSteps, static_cast<std::int64_t>(x.size()));
    if (c.missing.empty()) {
      EXPECT_EQ(r.missingSteps, 0);
    }
    EXPECT_NEAR(r.rSquared, 1, 1e-12);
    EXPECT_LT(r.rmse, 1e-9 * (1 + c.offset));
  }
}

// With noise in G the solution is the least-squares one: the residuals are
// orthogonal to every column of the design.
TEST(FitCoefficients, ResidualsAreOrthogonalToTheColumns) {
  std::vector<double> x = SyntheticFlux(10 * 48, 48);
  std::vector<double> g;
  ComputeClassFlux({0.4, 0.3, -30}, x, 2, g);
  std::uint64_t state = 99;
  for (double& v : g) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    v += 20 * (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5);
  }
  g[100] = M;
  const FitResult r = FitCoefficients(x, g, 2);
  ASSERT_TRUE(r.ok);
  double sx = 0, sr = 0, s1 = 0, scale = 0;
  for (size_t k = 2; k + 2 < x.size(); ++k) {
    if (IsMissing(g[k])) continue;
    const double rate = (x[k + 2] - x[k - 2]) * 0.5;
    const double res = ((x[k] * r.set.a1 + rate * r.set.a2) + r.set.a3) - g[k];
    sx += res * x[k];
    sr += res * rate;
    s1 += res;
    scale += std::fabs(res) * (std::fabs(x[k]) + std::fabs(rate) + 1);
  }
  EXPECT_LT(std::fabs(sx), 1e-12 * scale);
  EXPECT_LT(std::fabs(sr), 1e-12 * scale);
  EXPECT_LT(std::fabs(s1), 1e-12 * scale);
  EXPECT_NEAR(r.bias, 0, 1e-9);
  EXPECT_GT(r.rSquared, 0.9);
  EXPECT_LT(r.rSquared, 1);
  EXPECT_EQ(r.missingSteps, 1);
}

TEST(FitCoefficients, RefusesWhatCannotBeFitted) {
  struct Case {
    const char* what;
    std::vector<double> x, g;
    const char* error;
  } cases[] = {
      {"too short", {1, 2, 4}, {1, 2, 3}, "too few usable steps (1)"},
      {"all missing", {M, M, M, M, M, M, M}, {1, 2, 3, 4, 5, 6, 7}, "too few usable steps (0)"},
      {"constant flux", std::vector<double>(20, 100), std::vector<double>(20, 3), "cannot fit"},
      {"flux a straight line: rate constant",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       "cannot fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FitResult r = FitCoefficients(c.x, c.g, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
}

// The table is read as the input reader reads its file: the same line
// cutter, the same trimming and the same number reader, so "NA" is 0 and
// "12abc" is 12 here as in a run, and only --missing makes more gaps.
TEST(Table, ReadsAsTheInputReaderReads) {
  const Table t = ParseTable(
      "\xEF\xBB\xBF"
      "Date, Qstar ,G_measured\r\n--,W m-2,W m-2\r\n"
      "d1, 12.5,#N/A\r\n"
      "\r\n"
      "   \n"
      "d2,+3,\n"
      "d3,1e2,abc\n"
      "d4,-9999.9,nan\n"
      "d5,inf,7 W\n"
      "d6\n"
      " @d7,0x10,-9999 \n"
      "d8,1e400,NA\0,5\n");
  EXPECT_EQ(t.names, (std::vector<std::string>{"Date", "Qstar", "G_measured"}));
  EXPECT_EQ(t.labels, (std::vector<std::string>{"d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8"}));
  EXPECT_EQ(t.lines, (std::vector<std::int64_t>{3, 6, 7, 8, 9, 10, 11, 12}));
  std::string error;
  EXPECT_EQ(FindColumn(t, "Qstar", &error), 1);
  EXPECT_EQ(FindColumn(t, "2", &error), 2);
  EXPECT_EQ(FindColumn(t, "qstar", &error), -1);
  EXPECT_NE(error.find("no column named \"qstar\""), std::string::npos);
  EXPECT_EQ(FindColumn(t, "-1", &error), -1);

  // Each field against the run's own reading of it as a flux.
  for (int column : {1, 2}) {
    for (size_t i = 0; i < t.rows.size(); ++i) {
      if (t.rows[i].size() <= static_cast<size_t>(column)) continue;
      const std::string& field = t.rows[i][column];
      ForcingSeries run;
      ParseForcingFile("a,b\n--,x\n" + t.labels[i] + "," + field + "\n", run);
      ASSERT_EQ(run.flux.size(), 1u);
      const double v = ColumnValues(t, column)[i];
      if (std::isfinite(run.flux[0])) {
        EXPECT_EQ(v, run.flux[0]) << field;
      } else {
        EXPECT_EQ(v, M) << field;  // nothing can be fitted to inf or nan
      }
    }
  }
  ColumnReport r;
  EXPECT_EQ(ColumnValues(t, 1, {}, &r), (std::vector<double>{12.5, 3, 100, M, M, M, 16, M}));
  EXPECT_EQ(r.notNumbers, 2);  // 0x10, 1e400 (beyond a double)
  EXPECT_EQ(r.notFinite, 2);   // inf, 1e400
  EXPECT_EQ(r.absent, 1);
  EXPECT_EQ(ColumnValues(t, 2, {}, &r), (std::vector<double>{M, M, 0, M, 7, M, -9999, 0}));
  EXPECT_EQ(r.notNumbers, 3);  // abc, 7 W, NA (the end of d2 is no field)
  EXPECT_EQ(r.markers, 1);
  ASSERT_EQ(r.markerFields.size(), 1u);
  EXPECT_EQ(r.markerFields[0].first, 11);
  // Markers are missing only when named, blanks around them aside.
  EXPECT_EQ(ColumnValues(t, 2, {"-9999", "NA", "abc", ""}, &r),
            (std::vector<double>{M, M, M, M, 7, M, M, M}));
  EXPECT_EQ(r.given, 3);
  EXPECT_EQ(r.notNumbers, 1);  // 7 W
}

TEST(Compare, BiasRmseAndCorrelationOverStepsWhereBothArePresent) {
  const Comparison c = Compare({1, 2, 3, M, 9}, {2, 2, 5, 7, M});
  EXPECT_EQ(c.used, 3);
  EXPECT_DOUBLE_EQ(c.bias, -1);
  EXPECT_DOUBLE_EQ(c.rmse, std::sqrt(5.0 / 3));
  EXPECT_DOUBLE_EQ(c.meanModelled, 2);
  EXPECT_DOUBLE_EQ(c.meanMeasured, 3);
  // Deviations (-1, 0, 1) and (-1, -1, 2): 3 / sqrt(2 * 6).
  EXPECT_DOUBLE_EQ(c.correlation, 3 / std::sqrt(12.0));
  EXPECT_TRUE(std::isnan(Compare({1, 1}, {1, 2}).correlation));
  EXPECT_EQ(Compare({M}, {1}).used, 0);
}

}  // namespace
}  // namespace qsf::fit
