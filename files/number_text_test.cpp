#include "files/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "engine/qsf.h"
#include "platform/testing/temp_folder.h"

namespace qsf {
namespace {

using Doubles = std::vector<double>;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string Printf(double value) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%lf", value);
  return buffer;
}

uint64_t Bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The tests below compare with the C library itself, so they must run in
// the "C" locale (the process starts in it).
TEST(FormatLfTest, MatchesPrintfOverATable) {
  const double values[] = {
      0,         -0.0,     -1e-9,      -4e-7,     -5e-7,         -5.000001e-7, 5e-7,
      1.5e-6,    2.5e-6,   0.0078125,  0.0234375, -0.0078125,  // exact ties at the 7th decimal
      0.1,       0.11,     0.22,       0.62,      0.05,          312.5,        -40.2,
      2.0000005, 1e15,     1e15 + 0.5, 1e22,      1e23,          1e300,        -1e300,
      DBL_MAX,   -DBL_MAX, DBL_MIN,    4.9e-324,  MISSING_VALUE, kInf,         -kInf};
  for (double v : values) {
    EXPECT_EQ(FormatLf(v), Printf(v)) << std::hexfloat << v;
  }
  EXPECT_EQ(FormatLf(MISSING_VALUE), "-9999.900000");
}

TEST(FormatLfTest, MatchesPrintfOverGeneratedValues) {
  uint64_t state = 0x9E3779B97F4A7C15u;  // a fixed sequence: the same values every run
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int mismatches = 0;
  for (int i = 0; i < 200000 && mismatches < 5; ++i) {
    uint64_t r = next();
    double v;
    switch (i % 3) {
      case 0:  // any bit pattern
        std::memcpy(&v, &r, sizeof v);
        break;
      case 1:  // short binary fractions: many exact ties at the 7th decimal
        v = std::ldexp(static_cast<double>(r % 100000000), -static_cast<int>(next() % 30 + 1));
        break;
      default:  // values of the size the files hold
        v = (static_cast<double>(r % 2000000001) - 1e9) / 1e5;
        break;
    }
    if (std::isnan(v)) continue;
    if (FormatLf(v) != Printf(v)) {
      ++mismatches;
      ADD_FAILURE() << std::hexfloat << v << ": " << FormatLf(v) << " vs " << Printf(v);
    }
  }
}

// The integer path takes exactly |x| < 1e9 and writes what printf writes,
// ties to even and the sign of what rounds to zero included.
TEST(FormatLfTest, ExactPathTakesBelowOneBillion) {
  const struct {
    double value;
    bool exact;
  } cases[] = {{0.0078125, true},
               {0.0234375, true},
               {-0.0, true},
               {-1e-9, true},
               {MISSING_VALUE, true},
               {999999999.9999995, true},
               {std::nextafter(1e9, 0), true},
               {1e9, false},
               {-1e9, false},
               {kInf, false},
               {kNaN, false},
               {4.9e-324, true},
               // the digits' edges: a carry into a new digit, nine and ten
               // digits before the point, the shifts around 64 bits
               {9.9999995, true},
               {-99.99999951, true},
               {99999999.9999996, true},
               {123456789.5000005, true},
               {0x1p-11, true},
               {std::nextafter(0x1p-11, 0), true},
               {-0x1.fffffp-12, true},
               {4.9999999e-7, true},
               {0x1.0cp-21, true},
               {0x1.fffffffffffffp-22, true}};
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(AppendLfExact(out, c.value), c.exact) << std::hexfloat << c.value;
    EXPECT_EQ(out, c.exact ? Printf(c.value) : "") << std::hexfloat << c.value;
    // In place: the same text, and nothing stored past its room.
    char room[kLfExactRoom + 8];
    std::memset(room, '#', sizeof room);
    const char* end = PutLfExact(room, c.value);
    EXPECT_EQ(end != nullptr, c.exact) << std::hexfloat << c.value;
    if (end != nullptr) {
      EXPECT_EQ(std::string(room, end - room), out);
    }
    EXPECT_EQ(std::string(room + kLfExactRoom, 8), "########");
    char general[kLfRoom];
    EXPECT_EQ(std::string(general, PutLf(general, c.value)), Printf(c.value));
  }
}

TEST(FormatLfTest, NotANumberIsNanWhateverItsSign) {
  EXPECT_EQ(FormatLf(kNaN), "nan");
  EXPECT_EQ(FormatLf(-kNaN), "nan");
  std::string out = "x=";
  AppendLf(out, -kNaN);
  AppendLf(out, 1.5);
  EXPECT_EQ(out, "x=nan1.500000");
}

// What the C library reads, in the C locale the tests run in. On Windows
// it is std::strtod, the toolchain's own, which reads hexadecimal, inf and
// nan as the C standard says; the atof of msvcrt, which the Windows build
// links, reads none of them. Atof reads the same everywhere.
double CLibraryReads(const char* text) {
#ifdef _WIN32
  return std::strtod(text, nullptr);
#else
  return std::atof(text);
#endif
}

TEST(AtofTest, MatchesTheCLibrary) {
  const char* texts[] = {
      "", "  1.5", "\t-2", "\n\v\f\r3", "1e3x", "+.5", "-.5e-1", "1,5", "1.5\r", "0x1p3", "0X1.8",
      "0x", "1e", "1e+", ".e1", ".", "-", "inf", "-INFINITY", "nan", "-nan(0x1)", "1e400", "-1e400",
      "4.9e-325", "2.2250738585072011e-308", "abc", "#N/A", "  #N/A ", "312.5 W m-2",
      "0.1000000000000000055511151231257827",
      // the plain-decimal path and its edges
      "-0", "-0.0", "+5.", "5.5.5", "12.5abc", "00012.50", "1e5", "10x5", "1.5E-3", "-9999.900000",
      "0.0078125", " -.25,", "3p",
      // the one-division path and its limits: 2^53, 19 and 20
      // digits, 22 decimals and more, leading zeros
      "9007199254740992", "9007199254740993", "900719925474099.3", "1234567890123456789",
      "12345678901234567890", "0.1", "2.675", "1.0000000000000002", "0.3000000000000000444",
      "0.0000000000000000000001", "0.00000000000000000000001", "000000000000000000001.5", "-0.000"};
  for (const char* t : texts) {
    double expected = CLibraryReads(t);
    double got = Atof(t);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(got)) << t;
    } else {
      EXPECT_EQ(Bits(got), Bits(expected)) << '"' << t << '"';
    }
  }
}

// Short decimals of every digit count and point place, as the files hold
// them, read bit for bit as the C library reads them, directly and through
// ReadShortDecimal where it takes them.
TEST(AtofTest, ShortDecimalsMatchTheCLibrary) {
  std::uint64_t state = 11;
  auto next = [&state](std::uint64_t n) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return (state >> 33) % n;
  };
  long taken = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string text = next(2) == 0 ? "-" : "";
    const std::uint64_t digits = 1 + next(21);
    const std::uint64_t point = next(digits + 2);  // past the last digit: none
    for (std::uint64_t d = 0; d < digits; ++d) {
      if (d == point) text += '.';
      text += static_cast<char>('0' + (d == 0 && next(3) == 0 ? 0 : next(10)));
    }
    if (point == digits) text += '.';
    SCOPED_TRACE(text);
    const double expected = CLibraryReads(text.c_str());
    ASSERT_EQ(Bits(Atof(text)), Bits(expected));
    const std::string_view unsigned_ = std::string_view(text).substr(text[0] == '-');
    double value = 0;
    if (ReadShortDecimal(unsigned_, &value)) {
      ++taken;
      ASSERT_EQ(Bits(text[0] == '-' ? -value : value), Bits(expected));
    }
  }
  EXPECT_GT(taken, 100000);  // the path is exercised, not bypassed
}

TEST(AtofTest, StopsAtTheEndOfTheViewAndAtNul) {
  EXPECT_EQ(Atof(std::string_view("12345", 2)), 12);
  EXPECT_EQ(Atof(std::string_view("7\0"
                                  "5",
                                  3)),
            7);
}

TEST(AtoiTest, MatchesTheCLibraryAndSaturates) {
  const char* texts[] = {"",     " 42",    "-7x", "+3",         "12.9",        "abc",
                         "  -0", "\t\n 5", "+-1", "2147483647", "-2147483648", "0012"};
  for (const char* t : texts) EXPECT_EQ(Atoi(t), std::atoi(t)) << '"' << t << '"';
  // Beyond int the C library's result is undefined; ours never wraps.
  EXPECT_EQ(Atoi("99999999999"), INT_MAX);
  EXPECT_EQ(Atoi("2147483648"), INT_MAX);
  EXPECT_EQ(Atoi("-99999999999999999999"), INT_MIN);
  EXPECT_EQ(FormatD(-12), "-12");
}

TEST(ExtractDoublesTest, ReadsUntilTheFirstFailure) {
  struct Case {
    std::string text;
    Doubles values;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {" 1 2 3", {1, 2, 3}},
      {"\t0.82\t0.34\t-55.0  ", {0.82, 0.34, -55.0}},
      {"1\n2\r\n3", {1, 2, 3}},
      {"1 2 3 x 4", {1, 2, 3}},
      {"1 2 3x", {1, 2, 3}},
      {"1,2,3", {1}},
      {",1", {}},
      {"-.5 +2E1 3e-2", {-0.5, 20, 0.03}},
      {"1e400 2", {}},  // out of range fails the extraction
      {"1 nan 2", {1}},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractDoubles(c.text), c.values) << '"' << c.text << '"';
}

// A GUI toolkit may switch the process to the user's locale, where the
// decimal mark is a comma. The file formats must not notice.
class ForeignLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
      // Build the locale into the test's own folder when the tools are here.
      std::string dir = folder_.path();
      std::string command = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
      if (std::system(command.c_str()) == 0) {
        ::setenv("LOCPATH", dir.c_str(), 1);
        changedLocpath_ = true;
      }
      if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "no de_DE.UTF-8 locale here (install the locales package)";
      }
    }
    try {
#if defined(__SANITIZE_ADDRESS__)
      // glibc's newlocale keeps the LOCPATH list it builds; not ours to free.
      __lsan::ScopedDisabler glibcKeepsLocalePath;
#endif
      std::locale::global(std::locale("de_DE.UTF-8"));
    } catch (const std::runtime_error&) {
      GTEST_SKIP() << "no C++ de_DE.UTF-8 locale";
    }
  }
  void TearDown() override {
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
    if (changedLocpath_) ::unsetenv("LOCPATH");
  }

  qsf::testing::TempFolder folder_;
  bool changedLocpath_ = false;
};

TEST_F(ForeignLocaleTest, NumbersStayInTheCLocale) {
  // The locale really is active: the C library now writes and reads commas.
  ASSERT_EQ(Printf(2.25), "2,250000");
  ASSERT_EQ(std::atof("1.5"), 1);

  EXPECT_EQ(Atof("1.5"), 1.5);
  EXPECT_EQ(Atof("1,5"), 1);
  EXPECT_EQ(Atof(" -40.2e1"), -402);
  EXPECT_EQ(FormatLf(2.25), "2.250000");
  EXPECT_EQ(FormatLf(-1234567.125), "-1234567.125000");  // no thousands separators
  EXPECT_EQ(ExtractDoubles("0.72 0.54 -40.2"), (Doubles{0.72, 0.54, -40.2}));
  EXPECT_EQ(ExtractDoubles("1,5 2"), (Doubles{1}));
  EXPECT_EQ(ExtractDoubles("1.000 2"), (Doubles{1, 2}));  // no grouping
  EXPECT_EQ(Atoi(" 1000"), 1000);
}

}  // namespace
}  // namespace qsf
