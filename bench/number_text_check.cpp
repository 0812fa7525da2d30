// The long check and the figures of the number text's fast paths:
//  - "%lf": AppendLf (the exact integer path for |x| < 1e9) against the C
//    library's printf on tens of millions of values: uniform over the
//    files' range, every magnitude down to the subnormals, exact ties at the
//    seventh decimal (odd multiples of 1/128) and their neighbours, six-
//    decimal values as the files hold them, -0, the missing-value marker and
//    the edges of the range;
//  - PutLfExact, the same path writing in place: it takes exactly the
//    values below 1e9 and stores nothing past its room; every six decimals
//    and every integer part up to 10^4 once at least;
//  - the result files' rows (row number, label, two values) against
//    snprintf's "%zu, %s, %lf, %lf\n": random labels (empty, long, with
//    NUL bytes, with any byte), companion lists that run short, random
//    slices, and row numbers across every carry up to 10^7;
//  - Atof (from_chars for plain decimals) against strtod on the text of
//    each value, bit for bit;
//  - the time per value of each against the general path it bypasses, and
//    of a year of step rows written as a run writes them.
// Any mismatch is printed and makes the exit status 1.
//
//   qsf_number_check [MILLIONS]        (default 40: 40 million values, and a
//                                       quarter as many rows)
#include <algorithm>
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
#include "files/result_files.h"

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
  switch (i % 8) {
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
    case 6: {  // what rounds up to a power of ten (a digit more) and its neighbours
      double v = std::pow(10.0, static_cast<double>(Next() % 16) - 6) - 5e-7;
      for (std::uint64_t k = Next() % 8; k > 0; --k) v = std::nextafter(v, (k & 1) ? 0.0 : 1e10);
      return sign * v;
    }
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

// "%s" of a label: up to its first NUL.
std::string CString(std::string_view label) {
  return std::string(label.substr(0, label.find('\0')));
}

// The step file of `forcing` and `results` as snprintf writes it, or with
// no `forcing` the daily file of the same rows.
std::string PrintfRows(const qsf::ForcingSeries* forcing, const qsf::ResultSeries& results) {
  std::string text =
      forcing ? "Count,Date,G,G_stdev\n--,--,W m-2,W m-2\n" : "Count,G,G_stdev\n--,W m-2,W m-2\n";
  std::vector<char> row(1024);
  for (size_t i = 0; i < results.stepMean.size(); ++i) {
    const double stdev = i < results.stepStdev.size() ? results.stepStdev[i] : qsf::MISSING_VALUE;
    int n;
    if (forcing) {
      const std::string label =
          i < forcing->timeLabels.size() ? CString(forcing->timeLabels[i]) : "";
      n = std::snprintf(row.data(), row.size(), "%zu, %s, %lf, %lf\n", i + 1, label.c_str(),
                        results.stepMean[i], stdev);
    } else {
      n = std::snprintf(row.data(), row.size(), "%zu, %lf, %lf\n", i + 1, results.stepMean[i],
                        stdev);
    }
    text.append(row.data(), static_cast<size_t>(n));
  }
  return text;
}

std::string RandomLabel() {
  switch (Next() % 4) {
    case 0:
      return "2021/01/01 00:00";
    case 1:
      return "";
    default: {
      std::string label(Next() % 40, ' ');
      for (char& c : label)
        c = static_cast<char>(Next() % 4 == 0 ? Next() % 256 : 32 + Next() % 95);
      if (!label.empty() && Next() % 3 == 0) label[Next() % label.size()] = '\0';
      return label;
    }
  }
}

// Random step files of about `rows` rows in all against snprintf, each
// written whole and in random slices, and their daily files; then slices
// of one long series whose row numbers cross every carry up to 10^7. The
// mismatches.
std::uint64_t CheckRows(std::uint64_t rows) {
  std::uint64_t mismatches = 0, checked = 0;
  auto report = [&](const char* what, size_t size) {
    if (++mismatches <= 10) std::printf("MISMATCH %s of %zu rows\n", what, size);
  };
  std::string got;
  while (checked < rows) {
    const size_t n = Next() % 3000;
    qsf::ForcingSeries forcing;
    qsf::ResultSeries results;
    for (size_t i = 0; i < n; ++i) {
      forcing.timeLabels.push_back(RandomLabel());
      results.stepMean.push_back(Value(Next()));
      results.stepStdev.push_back(Value(Next()));
    }
    if (Next() % 8 == 0) forcing.timeLabels.resize(Next() % (n + 1));
    if (Next() % 8 == 0) results.stepStdev.resize(Next() % (n + 1));
    const std::string expected = PrintfRows(&forcing, results);
    if (qsf::FormatStepFile(forcing, results) != expected) report("step file", n);
    got.clear();
    const size_t slice = 1 + Next() % 1100;
    for (size_t from = 0; from < std::max<size_t>(n, 1); from += slice) {
      qsf::AppendStepRows(got, forcing, results, from, from + slice);
    }
    if (got != expected) report("step file in slices", n);
    // The daily file: the same rows without labels.
    results.dailyMean = results.stepMean;
    results.dailyStdev = results.stepStdev;
    const std::string daily = PrintfRows(nullptr, results);
    if (qsf::FormatDailyFile(results) != daily) report("daily file", n);
    checked += std::max<size_t>(n, 1);
  }
  // Row numbers: slices around each 10^k - 1 of a long series.
  qsf::ForcingSeries forcing;
  qsf::ResultSeries results;
  const size_t longRows = 10000001;
  results.stepMean.assign(longRows, 0.5);
  results.stepStdev.assign(longRows, -0.25);
  for (size_t i = 0; i < longRows; ++i) forcing.timeLabels.push_back("t");
  for (size_t edge = 9; edge < longRows; edge = edge * 10 + 9) {
    for (size_t from : {edge - 3, edge - 1, edge, edge + 1}) {
      got.clear();
      qsf::AppendStepRows(got, forcing, results, from, std::min(from + 25, longRows));
      std::string want;
      for (size_t i = from; i < std::min(from + 25, longRows); ++i) {
        want += std::to_string(i + 1) + ", t, 0.500000, -0.250000\n";
      }
      if (got != want) report("row numbers from", from);
    }
  }
  std::printf(
      "rows check: %llu random rows (whole, in slices, daily) and row numbers up to %zu, "
      "mismatches %llu\n",
      static_cast<unsigned long long>(checked), longRows,
      static_cast<unsigned long long>(mismatches));
  return mismatches;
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
    {
      char room[qsf::kLfExactRoom + 8];
      std::memset(room, 0x5A, sizeof room);
      const char* end = qsf::PutLfExact(room, v);
      bool guarded = true;
      for (size_t k = qsf::kLfExactRoom; k < sizeof room; ++k) guarded &= room[k] == 0x5A;
      if ((end != nullptr) != (std::fabs(v) < 1e9) || !guarded ||
          (end != nullptr && std::string_view(room, static_cast<size_t>(end - room)) != expected)) {
        if (++formatMismatches <= 10) std::printf("MISMATCH PutLfExact of %a\n", v);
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

  // Every fraction's six digits (with a random integer part below 10^4),
  // and every integer part up to 10^4 (with random decimals), both signs.
  const std::uint64_t digitCases = 1000000 + 10001;
  for (std::uint64_t j = 0; j < digitCases; ++j) {
    const bool fractions = j < 1000000;
    const double whole = static_cast<double>(fractions ? Next() % 10000 : j - 1000000);
    const double micros = static_cast<double>(fractions ? j : Next() % 1000000);
    const double v = ((Next() & 1) != 0 ? -1 : 1) * (whole + (micros + 0.25) / 1e6);
    std::snprintf(expected, sizeof expected, "%lf", v);
    char room[qsf::kLfExactRoom];
    const char* end = qsf::PutLfExact(room, v);
    if (std::string_view(room, static_cast<size_t>(end - room)) != expected) {
      if (++formatMismatches <= 10) std::printf("MISMATCH PutLfExact of %a\n", v);
    }
  }
  std::printf("digits check: every six decimals and integer part to 10^4, %llu values\n",
              static_cast<unsigned long long>(digitCases));

  const std::uint64_t rowMismatches = CheckRows(count / 4);
  formatMismatches += rowMismatches;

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

  // A year of half-hourly step rows, written as a run writes them: 1024
  // rows at a time through one buffer. Medians of 51 rounds.
  {
    qsf::ForcingSeries forcing;
    qsf::ResultSeries results;
    for (int i = 0; i < 17520; ++i) {
      char label[32];
      std::snprintf(label, sizeof label, "2021/%02d/%02d %02d:%02d", 1 + i / 1440, 1 + i / 48 % 30,
                    i / 2 % 24, i % 2 * 30);
      forcing.timeLabels.push_back(label);
      results.stepMean.push_back(values[static_cast<size_t>(i)] / 100);
      results.stepStdev.push_back(std::fabs(values[static_cast<size_t>(i) + 17520]) / 1000);
    }
    std::string buffer;
    std::vector<double> ours, theirs;
    size_t bytes = 0;
    for (int round = 0; round < 51; ++round) {
      t = std::chrono::steady_clock::now();
      bytes = 0;
      for (size_t from = 0; from < 17520; from += 1024) {
        buffer.clear();
        qsf::AppendStepRows(buffer, forcing, results, from, from + 1024);
        bytes += buffer.size();
      }
      ours.push_back(Seconds(t));
      t = std::chrono::steady_clock::now();
      const std::string reference = PrintfRows(&forcing, results);
      theirs.push_back(Seconds(t));
      if (reference.size() != bytes) ++formatMismatches;
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    std::printf(
        "a year of step rows (%zu bytes) in slices of 1024: %.3f ms, %.1f ns a row "
        "(snprintf %.3f ms, %.1fx)\n",
        bytes, ours[25] * 1e3, ours[25] * 1e9 / 17520, theirs[25] * 1e3, theirs[25] / ours[25]);
  }
  return formatMismatches == 0 && readMismatches == 0 && sum == sumLibc ? 0 : 1;
}
