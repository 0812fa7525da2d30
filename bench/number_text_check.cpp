// The long check and the figures of the number text's fast paths:
//  - "%lf": AppendLf (the exact integer path for |x| < 1e9) against the C
//    library's printf on tens of millions of values: uniform over the
//    files' range, every magnitude down to the subnormals, exact ties at the
//    seventh decimal (odd multiples of 1/128) and their neighbours, six-
//    decimal values as the files hold them, -0, the missing-value marker and
//    the edges of the range;
//  - Atof (from_chars for plain decimals) against strtod on the text of
//    each value, bit for bit;
//  - the time per value of each against the general path it bypasses.
// Any mismatch is printed and makes the exit status 1.
//
//   qsf_number_check [MILLIONS]        (default 40: 40 million values)
#include <bit>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/qsf.h"
#include "files/number_text.h"

namespace {

std::uint64_t state = 0x243F6A8885A308D3u;
std::uint64_t Next() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}
double Unit() { return static_cast<double>(Next() >> 11) * 0x1p-53; }

// Value number i of the check.
double Value(std::uint64_t i) {
  const double sign = (Next() & 1) != 0 ? -1.0 : 1.0;
  switch (i % 7) {
    case 0:  // uniform over the range the exact path takes
      return sign * Unit() * 1e9;
    case 1:  // any magnitude the path takes, subnormals included
      return sign * std::ldexp(1.0 + Unit(), static_cast<int>(Next() % 1105) - 1075);
    case 2:  // exact ties at the seventh decimal
      return sign * static_cast<double>(2 * (Next() % 64000000000u) + 1) / 128.0;
    case 3: {  // a tie's neighbours
      const double tie = static_cast<double>(2 * (Next() % 64000000000u) + 1) / 128.0;
      return sign * std::nextafter(tie, (Next() & 1) != 0 ? 0.0 : 1e10);
    }
    case 4:  // six-decimal values, as the files hold them
      return sign * static_cast<double>(Next() % 1000000000000000u) / 1e6;
    case 5:  // small values of the size of fluxes and fractions
      return sign * Unit() * std::pow(10.0, static_cast<double>(Next() % 12) - 7);
    default: {  // the edges
      static const double edges[] = {0.0,
                                     -0.0,
                                     qsf::MISSING_VALUE,
                                     -qsf::MISSING_VALUE,
                                     1e9,
                                     -1e9,
                                     std::nextafter(1e9, 0.0),
                                     -std::nextafter(1e9, 0.0),
                                     999999999.9999995,
                                     5e-7,
                                     -5e-7,
                                     std::nextafter(5e-7, 0.0),
                                     std::nextafter(5e-7, 1.0),
                                     DBL_MIN,
                                     -DBL_MIN,
                                     4.9e-324,
                                     0.5,
                                     1.0,
                                     1e15,
                                     DBL_MAX};
      return edges[Next() % (sizeof edges / sizeof edges[0])];
    }
  }
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long millions = argc > 1 ? std::atol(argv[1]) : 40;
  const std::uint64_t count = static_cast<std::uint64_t>(millions) * 1000000u;
  std::uint64_t formatMismatches = 0, readMismatches = 0, exact = 0;
  char expected[512];
  std::string got;
  for (std::uint64_t i = 0; i < count; ++i) {
    const double v = Value(i);
    std::snprintf(expected, sizeof expected, "%lf", v);
    got.clear();
    exact += std::fabs(v) < 1e9;
    qsf::AppendLf(got, v);
    if (got != expected) {
      if (++formatMismatches <= 10) {
        std::printf("MISMATCH %%lf of %a: %s, printf %s\n", v, got.c_str(), expected);
      }
    }
    // The reader on that text, and on the shortest text of the value.
    const double back = std::strtod(expected, nullptr);
    if (std::bit_cast<std::uint64_t>(qsf::Atof(expected)) != std::bit_cast<std::uint64_t>(back)) {
      if (++readMismatches <= 10) std::printf("MISMATCH Atof(\"%s\")\n", expected);
    }
    if (i % 16 == 0) {
      char shortest[64];
      const auto r =
          std::to_chars(shortest, shortest + sizeof shortest - 1, v, std::chars_format::fixed);
      *r.ptr = '\0';
      if (std::bit_cast<std::uint64_t>(qsf::Atof(shortest)) !=
          std::bit_cast<std::uint64_t>(std::strtod(shortest, nullptr))) {
        if (++readMismatches <= 10) std::printf("MISMATCH Atof(\"%s\")\n", shortest);
      }
    }
  }
  std::printf(
      "number-text check: %llu values (%llu on the exact path), %%lf mismatches %llu, "
      "Atof mismatches %llu\n",
      static_cast<unsigned long long>(count), static_cast<unsigned long long>(exact),
      static_cast<unsigned long long>(formatMismatches),
      static_cast<unsigned long long>(readMismatches));

  // Figures: the files' kind of values, one million of each.
  constexpr int kTimed = 1000000;
  std::vector<double> values(kTimed);
  for (double& v : values) v = (static_cast<double>(Next() % 2000000001) - 1e9) / 1e5;
  std::string out;
  out.reserve(kTimed * 24);
  auto t = std::chrono::steady_clock::now();
  for (double v : values) qsf::AppendLf(out, v);
  const double fast = Seconds(t);
  std::string general;
  general.reserve(kTimed * 24);
  t = std::chrono::steady_clock::now();
  for (double v : values) {
    char buffer[400];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 6);
    general.append(buffer, r.ptr);
  }
  const double slow = Seconds(t);
  t = std::chrono::steady_clock::now();
  for (double v : values) std::snprintf(expected, sizeof expected, "%lf", v);
  const double libc = Seconds(t);
  if (out != general) {
    std::printf("MISMATCH: the timed texts differ\n");
    ++formatMismatches;
  }
  std::printf(
      "%%lf per value: exact path %.1f ns, to_chars %.1f ns, printf %.1f ns (%.2fx "
      "faster than to_chars)\n",
      fast * 1e9 / kTimed, slow * 1e9 / kTimed, libc * 1e9 / kTimed, slow / fast);

  std::vector<std::string> fields;
  fields.reserve(kTimed);
  for (double v : values) fields.push_back(qsf::FormatLf(v));
  double sum = 0;
  t = std::chrono::steady_clock::now();
  for (const std::string& f : fields) sum += qsf::Atof(f);
  const double readFast = Seconds(t);
  double sumLibc = 0;
  t = std::chrono::steady_clock::now();
  for (const std::string& f : fields) {
    std::string copy(f);  // what the general path does: a terminated copy
    sumLibc += std::strtod(copy.c_str(), nullptr);
  }
  const double readLibc = Seconds(t);
  std::printf("Atof per field: from_chars path %.1f ns, strtod %.1f ns (%.2fx)%s\n",
              readFast * 1e9 / kTimed, readLibc * 1e9 / kTimed, readLibc / readFast,
              sum == sumLibc ? "" : "  MISMATCH of the sums");
  return formatMismatches == 0 && readMismatches == 0 && sum == sumLibc ? 0 : 1;
}
