#include "engine/class_flux.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

namespace qsf {
namespace {

constexpr double M = MISSING_VALUE;

std::vector<double> Flux(const CoefficientSet& set, const std::vector<double>& x, int h) {
  std::vector<double> out;
  ComputeClassFlux(set, x, h, out);
  return out;
}

TEST(ClassFlux, WorkedExample) {
  EXPECT_EQ(Flux({0.5, 2, -10}, {10, 20, 40}, 1), (std::vector<double>{-5, 30, 10}));
}

TEST(ClassFlux, EmptySeriesGivesEmptyOutput) {
  EXPECT_TRUE(Flux({1, 1, 1}, {}, 1).empty());
  EXPECT_TRUE(Flux({1, 1, 1}, {}, 2).empty());
}

// Rate is 0 wherever the stencil leaves the series, so G = a1·X + a3 there.
TEST(ClassFlux, EdgesAndShortSeriesHaveZeroRate) {
  const CoefficientSet set{2, 100, 1};
  struct Case {
    std::vector<double> x;
    int h;
    std::vector<double> g;
  } cases[] = {
      {{5}, 1, {11}},
      {{5, 7}, 1, {11, 15}},
      {{1, 2, 3, 4}, 2, {3, 5, 7, 9}},  // shorter than 2h + 1
      {{0, 0, 4, 0, 0}, 2, {1, 1, 9, 1, 1}},
      {{0, 2, 4, 6, 8}, 2, {1, 5, 9 + 400, 13, 17}},
      {{0, 2, 4}, 1, {1, 5 + 200, 9}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Flux(set, c.x, c.h), c.g) << "h=" << c.h << " n=" << c.x.size();
  }
}

// A missing value at j spoils j and the steps whose stencil ends reach it
// (j − h, j + h), and nothing else; with a2 = 0 too.
TEST(ClassFlux, MissingValueSpreadsToStencilEndsOnly) {
  for (int h : {1, 2}) {
    for (double a2 : {0.0, 0.75}) {
      std::vector<double> x(11);
      for (size_t i = 0; i < x.size(); ++i) x[i] = 10.0 * static_cast<double>(i) + 1;
      const int j = 5;
      x[j] = M;
      std::vector<double> g = Flux({1, a2, 0}, x, h);
      for (int k = 0; k < 11; ++k) {
        bool missing = k == j || k == j - h || k == j + h;
        EXPECT_EQ(g[k] == M, missing) << "h=" << h << " a2=" << a2 << " k=" << k;
      }
    }
  }
}

TEST(ClassFlux, MissingAtEdgeStepStaysMissing) {
  EXPECT_EQ(Flux({1, 1, 1}, {M, 3}, 1), (std::vector<double>{M, 4}));
}

// A coincidental rate of exactly MISSING_VALUE is treated as missing.
TEST(ClassFlux, RateEqualToMissingByCoincidence) {
  std::vector<double> x = {0, 5, -2 * 9999.9};
  std::vector<double> g = Flux({1, 1, 0}, x, 1);
  EXPECT_EQ(g[1], M);
}

// (X·a1 + 0) + a3 with a1 = 1 + 2^-27, X = 1 − 2^-27, a3 = −1: the product
// rounds to 1 exactly, so G is 0; a fused multiply-add would keep −2^-54.
TEST(ClassFlux, ProductsAreRoundedBeforeTheAdd) {
  const double e = std::ldexp(1.0, -27);
  volatile double a1 = 1 + e;
  volatile double x0 = 1 - e;
  std::vector<double> g = Flux({a1, 0, -1}, {x0}, 1);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(g[0]), std::bit_cast<std::uint64_t>(0.0));
  EXPECT_NE(std::fma(a1, x0, -1.0), 0.0);
}

}  // namespace
}  // namespace qsf
