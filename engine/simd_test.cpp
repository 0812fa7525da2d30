#include "engine/simd.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qsf::simd {
namespace {

constexpr double M = MISSING_VALUE;

std::vector<double> Values(std::size_t n, std::uint64_t seed) {
  const double special[] = {
      M, -0.0, 0.0, 1e308, -1e308, std::numeric_limits<double>::infinity(), 5e-324, M / 2};
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const std::uint64_t r = seed >> 33;
    // About one value in seven is a special; the rest are multiples of 1/64 from -700 up. With r =
    // 64, r % 7 is 1 and the value is 1 - 700 = -699; r = 7 picks special[7], M / 2.
    v[i] = r % 7 == 0 ? special[r % 8] : static_cast<double>(r % 100000) / 64 - 700;
  }
  return v;
}

// Compares bit patterns because == would take -0.0 for 0.0. Two NaNs match whatever their sign or
// payload.
bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
  }
  return true;
}

// The scalar twin and the two-lane kernels give the same bits for every
// length (so every tail), with the marker, signed zeros and extremes mixed
// in; the four-lane ones are compared through the ensemble's tables.
TEST(SimdKernels, ScalarAndTwoLanesGiveTheSameBits) {
  for (long n = 0; n <= 37; ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    const std::size_t N = static_cast<std::size_t>(n);
    const std::vector<double> a = Values(N, 1 + n), b = Values(N, 2 + n), c = Values(N, 3 + n),
                              d = Values(N, 4 + n);
    std::vector<double> s1(N, 0.0), q1(N, 0.0), s2(N, 0.0), q2(N, 0.0);
    std::vector<std::int64_t> k1(N, 0), k2(N, 0);
    AddMasked<1>(a.data(), s1.data(), q1.data(), k1.data(), n);
    AddMasked<2>(a.data(), s2.data(), q2.data(), k2.data(), n);
    EXPECT_TRUE(SameBits(s1, s2) && SameBits(q1, q2) && k1 == k2);
    AddClean4<1>(a.data(), b.data(), c.data(), d.data(), s1.data(), q1.data(), n);
    AddClean4<2>(a.data(), b.data(), c.data(), d.data(), s2.data(), q2.data(), n);
    AddClean<1>(b.data(), s1.data(), q1.data(), n);
    AddClean<2>(b.data(), s2.data(), q2.data(), n);
    EXPECT_TRUE(SameBits(s1, s2) && SameBits(q1, q2));
    std::vector<double> r1(N), r2(N);
    AddRows<1>(a.data(), c.data(), r1.data(), n);
    AddRows<2>(a.data(), c.data(), r2.data(), n);
    EXPECT_TRUE(SameBits(r1, r2));

    // Members in order over rows of a table, blocked or one at a time.
    std::vector<double> rows;
    for (const std::vector<double>* r : {&a, &b, &c, &d})
      rows.insert(rows.end(), r->begin(), r->end());
    const std::int32_t tuple[] = {2, 0, 3, 3, 1, 0, 2};
    std::vector<double> sb(N, 0.0), qb(N, 0.0), so(N, 0.0), qo(N, 0.0);
    AddMembers<2>(rows.data(), N, tuple, 7, n, sb.data(), qb.data());
    for (std::int32_t t : tuple) AddClean<1>(rows.data() + t * N, so.data(), qo.data(), n);
    EXPECT_TRUE(SameBits(sb, so) && SameBits(qb, qo));

    // Members made as they are read: a prefix row plus two class rows.
    const std::int32_t prefix[] = {1, 3, 0, 2, 2, 1, 0};
    const std::int32_t rest[] = {0, 2, 3, 1, 1, 1, 2, 0, 0, 3, 3, 3, 1, 2};
    std::vector<double> sc(N, 0.0), qc(N, 0.0), sm(N, 0.0), qm(N, 0.0), v(N);
    // The prefixes in a table of their own stride, as a worker's chunk.
    const std::size_t PN = N + 5;
    std::vector<double> prefixes(4 * PN, -1.0);
    for (std::size_t r = 0; r < 4; ++r)
      std::copy(rows.begin() + r * N, rows.begin() + (r + 1) * N, prefixes.begin() + r * PN);
    AddComposed<2>(prefixes.data(), PN, rows.data(), N, prefix, rest, 2, 7, n, sc.data(),
                   qc.data());
    for (int m = 0; m < 7; ++m) {
      AddRows<1>(rows.data() + prefix[m] * N, rows.data() + rest[2 * m] * N, v.data(), n);
      AddRows<1>(v.data(), rows.data() + rest[2 * m + 1] * N, v.data(), n);
      AddClean<1>(v.data(), sm.data(), qm.data(), n);
    }
    EXPECT_TRUE(SameBits(sc, sm) && SameBits(qc, qm));
  }
}

}  // namespace
}  // namespace qsf::simd
