// Bad and odd input, each with its defined behaviour: empty files, header
// lines only, a folder for a file, NUL bytes, binary garbage, a line of a
// million characters, a UTF-8 byte-order mark, and numbers at the edges of
// what atof and stream extraction read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/qsf.h"
#include "run/run_command.h"
#include "files/forcing_file.h"
#include "files/parameter_file.h"
#include "files/result_files.h"
#include "files/settings_file.h"
#include "fuzz/targets.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/test_platform.h"

namespace qsf {
namespace {

using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;
using Strings = std::vector<std::string>;
using C = LandCoverClass;

constexpr double kInf = std::numeric_limits<double>::infinity();
// A char array, so it joins with + only when the other operand is a std::string: kBom + kHeader
// works as it stands, but in front of a plain literal one of the two has to be wrapped in
// std::string first.
constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr size_t kMillion = 1000000;

// The same bytes every run: a fixed linear congruential sequence.
std::string Garbage(size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  for (char& c : bytes) {
    // Unsigned arithmetic wraps modulo 2^32, which is defined, so the sequence is the same on
    // platforms with a 32-bit unsigned. Seed 1 becomes 1103527590 in the first step, and its top
    // bits, 131, give the byte 0x83.
    seed = seed * 1103515245u + 12345u;
    // Takes bits 23 to 30. The low bits of such a generator repeat after short cycles, bit 0
    // merely alternating, so a byte cut from the bottom would be far less varied.
    c = static_cast<char>(seed >> 23);
  }
  return bytes;
}

// A literal's bytes, NULs included.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  // N includes the NUL that ends the literal, hence N - 1. The length has to be passed: built from
  // the pointer alone, the string would stop at the first embedded NUL. "VEG 1 2\0 3\n" has N = 12
  // and gives 11 bytes.
  return std::string(text, N - 1);
}

// Equal as values, with not-a-number equal to itself and -0 apart from 0.
bool Same(double a, double b) {
  // Must come before the comparison below, because == is false whenever not-a-number takes part,
  // even against itself.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // == takes -0 and 0 as equal, so the sign bits are compared as well. Infinities need no special
  // case: equal signs compare equal.
  return a == b && std::signbit(a) == std::signbit(b);
}

// The ASSERT guards the indexing below, but it returns from this helper only. The calling test
// carries on with its next statement or case after a size mismatch.
void ExpectSame(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(Same(got[i], want[i])) << i << ": " << got[i];
}

const std::string kHeader = "Date,Qstar\n--,W m-2\n";

// --- Forcing file --------------------------------------------------------

TEST(BadForcingInputTest, EachFileReadsAsDefined) {
  struct Case {
    const char* name;
    std::string bytes;
    Strings labels;
    std::vector<double> flux;
  };
  // Goes through Bytes, since a std::string made straight from the literal would end at "ab" and
  // never hold the NULs. The escape \0 ends before the c, which is no octal digit.
  const std::string nul = Bytes("ab\0c,1\0 5\n");
  const Case cases[] = {
      {"empty file", "", {}, {}},
      {"header lines only", kHeader, {}, {}},
      {"header lines only, CR LF, no last line end", "Date,Qstar\r\n--,W m-2", {}, {}},
      {"one header line", "Date,Qstar", {}, {}},
      // A line ends at its first NUL, for the label as for the number: this
      // row is the one field "ab", label and flux.
      {"NUL bytes", kHeader + nul, {"ab"}, {0}},
      {"byte-order mark", kBom + kHeader + "2021/01/01 00:00,1.5\n", {"2021/01/01 00:00"}, {1.5}},
      // Only at the very start: elsewhere it is part of the text.
      {"byte-order mark on a row", kHeader + kBom + "x,1\n", {kBom + std::string("x")}, {1}},
      {"a million-digit value",
       kHeader + "2021/01/01 00:00," + std::string(kMillion, '7'),
       {"2021/01/01 00:00"},
       {kInf}},
      {"a million-comma second header",
       "Date\n" + std::string(kMillion, ',') + "\na,1,2\n",
       {"a"},
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so that rows of an earlier file cannot be mistaken for rows of this
    // one.
    ForcingSeries series;
    ParseForcingFile(c.bytes, series);
    EXPECT_EQ(series.timeLabels, c.labels);
    ExpectSame(series.flux, c.flux);
  }

  // A second header of a million commas over many one-field rows: each row
  // is read once, not once per comma of the header.
  std::string rows = "Date\n" + std::string(kMillion, ',') + "\n";
  // Work done once per comma for each row would come to 100000 x 1000000 = 10^11 steps. No check
  // here measures time; such a reader would show up as a test that hardly ends.
  for (int i = 0; i < 100000; ++i) rows += "12.5\n";
  ForcingSeries many;
  ParseForcingFile(rows, many);
  EXPECT_EQ(many.timeLabels.size(), 100000u);
  // An ASSERT because back() on an empty vector is undefined.
  ASSERT_EQ(many.flux.size(), 100000u);
  EXPECT_EQ(many.flux.back(), 12.5);

  // The long text now sits in the label: it must be kept whole, and the value behind it must still
  // be found.
  ForcingSeries series;
  ParseForcingFile(kHeader + std::string(kMillion, 'x') + ",2.5\n", series);
  ASSERT_EQ(series.timeLabels.size(), 1u);
  EXPECT_EQ(series.timeLabels[0], std::string(kMillion, 'x'));
  ExpectSame(series.flux, {2.5});
}

TEST(BadForcingInputTest, ValuesReadAsAtofInTheCLocale) {
  struct Case {
    const char* field;
    double value;
  };
  // The number ends where its valid text ends: "1e" gives 1 because the exponent has no digits,
  // "0x" gives the 0 before the x, and 0X1.8P1 is 1.5 x 2 = 3. "1,5" gives 1 because the comma
  // ends the field. Only an empty field and the exact "#N/A" give MISSING_VALUE; "#n/a" is text
  // without a number and gives 0.
  const Case cases[] = {
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"-0", -0.0},
      {"nan", NAN},
      {"NaN(123)", NAN},
      {"inf", kInf},
      {"-Infinity", -kInf},
      {"0x1p3", 8},
      {"0X1.8P1", 3},
      {"0x", 0},
      {"1e-400", 0},
      {"4.9e-324", std::numeric_limits<double>::denorm_min()},
      {"1e", 1},
      {"+.5", 0.5},
      {"12abc", 12},
      {"1,5", 1},
      {"#N/A", MISSING_VALUE},
      {"#n/a", 0},
      {"", MISSING_VALUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ForcingSeries series;
    ParseForcingFile(kHeader + "2021/01/01 00:00," + c.field + "\n", series);
    ExpectSame(series.flux, {c.value});
  }
}

TEST(BadForcingInputTest, AFolderOrGarbageIsNoCrash) {
  platform::TestPlatform platform;
  TempFolder dir;
  ForcingSeries series;
  // Put in beforehand to show that a failed open leaves the caller's series as it was.
  // ReadParameterFile differs: it empties its library in the same situation.
  series.timeLabels = {"kept"};
  EXPECT_FALSE(ReadForcingFile(dir.path(), series));
  EXPECT_EQ(platform.standardOutput, "Input file could not opened.\n");
  EXPECT_EQ(series.timeLabels, Strings{"kept"});
  EXPECT_EQ(platform.messages, Strings{});

  // Garbage holds to every rule the fuzz target checks.
  for (unsigned seed : {1u, 2u, 3u}) {
    // The valid header comes first so that the 65536 garbage bytes are read as rows and not used
    // up as header lines.
    const std::string bytes = kHeader + Garbage(1 << 16, seed);
    fuzz::FuzzForcingReader(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
}

// --- Parameter file ------------------------------------------------------

TEST(BadParameterInputTest, EachFileReadsAsDefined) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    Strings messages;
    std::vector<CoefficientSet> veg;
  };
  // Num in the message is how many numbers were read before reading stopped. "1 inf 3" stops after
  // one. 0x1p3 also counts one, the 0 before the x. "3e" fails as a whole and leaves two, whereas
  // the forcing reader takes "1e" as 1.
  const Case cases[] = {
      {"empty file", "", true, {}, {}},
      {"comments only", "// a\n// b\r\n//", true, {}, {}},
      {"NUL inside the numbers",
       Bytes("VEG 1 2\0 3\n"),
       false,
       {"In consistent parameter num. [line : 1;  Num : 2]"},
       {}},
      {"NUL after the numbers", Bytes("VEG 1 2 3\0 4\n"), true, {}, {{1, 2, 3}}},
      {"byte-order mark",
       kBom + std::string("VEG 1 2 3\nVEG 4 5 6\n"),
       true,
       {},
       {{1, 2, 3}, {4, 5, 6}}},
      {"a million characters after the numbers",
       "VEG 1 2 3 " + std::string(kMillion, 'x'),
       true,
       {},
       {{1, 2, 3}}},
      {"-0", "VEG -0 2 3\n", true, {}, {{-0.0, 2, 3}}},
      {"underflow reads as 0",
       "VEG 1e-400 4.9e-324 +5\n",
       true,
       {},
       {{0, std::numeric_limits<double>::denorm_min(), 5}}},
      {"1e400",
       "VEG 1e400 2 3\n",
       false,
       {"In consistent parameter num. [line : 1;  Num : 0]"},
       {}},
      {"nan", "VEG nan 2 3\n", false, {"In consistent parameter num. [line : 1;  Num : 0]"}, {}},
      {"inf", "VEG 1 inf 3\n", false, {"In consistent parameter num. [line : 1;  Num : 1]"}, {}},
      {"hex", "VEG 0x1p3 2 3\n", false, {"In consistent parameter num. [line : 1;  Num : 1]"}, {}},
      {"exponent without digits",
       "VEG 1 2 3e\n",
       false,
       {"In consistent parameter num. [line : 1;  Num : 2]"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::TestPlatform platform;
    ParameterLibrary library;
    // An entry from an earlier load. The check at the end of the loop wants it gone in every case,
    // also for an empty file and for one that is refused.
    library.list(C::WATER).push_back({7, 8, 9});
    EXPECT_EQ(ParseParameterFile(c.bytes, library), c.ok);
    EXPECT_EQ(platform.messages, c.messages);
    // Guards the indexing below. Being in the test body itself, a failure here ends the test and
    // leaves the later cases unrun.
    ASSERT_EQ(library.list(C::VEG).size(), c.veg.size());
    for (size_t i = 0; i < c.veg.size(); ++i) {
      EXPECT_TRUE(Same(library.list(C::VEG)[i].a1, c.veg[i].a1));
      EXPECT_TRUE(Same(library.list(C::VEG)[i].a2, c.veg[i].a2));
      EXPECT_TRUE(Same(library.list(C::VEG)[i].a3, c.veg[i].a3));
    }
    EXPECT_TRUE(library.list(C::WATER).empty());
  }
}

TEST(BadParameterInputTest, HalfAMillionNumbersOnALineAreCounted) {
  platform::TestPlatform platform;
  std::string line = "CROP";
  // Gives 500000 numbers where three are wanted. The message must name the full count, so the
  // reader may not stop counting at the first number too many.
  for (size_t i = 0; i < kMillion / 2; ++i) line += " 1";
  ParameterLibrary library;
  EXPECT_FALSE(ParseParameterFile(line, library));
  EXPECT_EQ(platform.messages, Strings{"In consistent parameter num. [line : 1;  Num : 500000]"});
}

TEST(BadParameterInputTest, AFolderOrGarbageIsNoCrash) {
  platform::TestPlatform platform;
  TempFolder dir;
  ParameterLibrary library;
  library.list(C::VEG).push_back({1, 2, 3});
  EXPECT_FALSE(ReadParameterFile(dir.path(), library));
  EXPECT_EQ(platform.standardOutput, "Input parameter file could not opened.\n");
  // The entry added above must be gone: a parameter file that cannot be opened leaves an empty
  // library, not the previous one.
  EXPECT_EQ(library, ParameterLibrary{});

  for (unsigned seed : {4u, 5u, 6u}) {
    // Tags at line starts, so that garbage reaches the number code too.
    std::string bytes;
    // seed++ changes the loop's own copy, so the four lines of one file differ. The first file
    // uses seeds 4 to 7 and the next 5 to 8, which puts a repeated sequence behind a different
    // tag.
    for (const char* tag : {"VEG ", "TREE\t", "BLD,", "SOIL"})
      bytes += std::string(tag) + Garbage(4096, seed++) + "\n";
    fuzz::FuzzParameterReader(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
}

// --- Settings file -------------------------------------------------------

TEST(BadSettingsInputTest, EachFileReadsAsDefined) {
  struct Case {
    const char* name;
    std::string bytes;
    std::function<void(RunSettings&)> expect;  // the change from the defaults
  };
  // Cases list only what differs from a default RunSettings, so a key that is not recognised is
  // checked by an edit that does nothing. With two byte-order marks the second stays in front of
  // BootstrapNum, the key no longer matches, and the default count stands.
  const Case cases[] = {
      {"empty file", "", [](RunSettings&) {}},
      {"byte-order mark", kBom + std::string("PRM_file:site.prm.txt\nBootstrapNum:7\n"),
       [](RunSettings& s) {
         s.parameterPath = "site.prm.txt";
         s.bootstrapCount = 7;
       }},
      {"byte-order mark, CR LF, first key a fraction", kBom + std::string("VEG_FRAC:0.5\r\n"),
       [](RunSettings& s) { s.fractionOf(C::VEG) = 0.5; }},
      {"byte-order mark twice: the second is text", kBom + std::string(kBom) + "BootstrapNum:7\n",
       [](RunSettings&) {}},
      {"NUL bytes", Bytes("PRM_file:a\0b\nBootstrapNum:5\0007\nVEG_\0FRAC:1\n"),
       [](RunSettings& s) {
         // An octal escape takes at most three digits, so \0007 is a NUL followed by the character
         // 7, and the count is read as 5. The NUL inside VEG_FRAC cuts the key short, so no
         // fraction changes.
         s.parameterPath = "a";
         s.bootstrapCount = 5;
       }},
      {"a million-character path", "PRM_file:" + std::string(kMillion, 'p') + "\n",
       [](RunSettings& s) { s.parameterPath = std::string(kMillion, 'p'); }},
      {"fractions at the edges",
       "VEG_FRAC:1e400\nTREE_FRAC:-0\nGRASS_FRAC:inf\nCROP_FRAC:0x1p-2\nPAVE_FRAC:1e-400\n"
       "BUILD_FRAC:-1e400\nSOIL_FRAC: .5e1x\nWATER_FRAC:1,5\n",
       [](RunSettings& s) { s.fraction = {kInf, -0.0, kInf, 0.25, 0, -kInf, 5, 1}; }},
      {"integers at the edges",
       "DetailedVegetation:99999999999\nBootstrapNum:-99999999999\n"
       "RunPerDayRadio:0x10\n",
       [](RunSettings& s) {
         // 99999999999 does not fit an int and is held at the nearest limit instead of wrapping.
         // 0x10 reads as 0, since decimal reading stops at the x.
         s.detailedVegetation = INT_MAX;
         s.bootstrapCount = INT_MIN;
         s.runPerDayChoice = 0;
       }},
      {"integers as atoi reads them",
       "DetailedVegetation:1e400\nBootstrapNum: +12x\n"
       "RunPerDayRadio:-0\n",
       [](RunSettings& s) {
         // Integer reading stops at the first character that is no digit: 1e400 gives 1, not a
         // huge value, and " +12x" gives 12 after the blank and the sign.
         s.detailedVegetation = 1;
         s.bootstrapCount = 12;
         s.runPerDayChoice = 0;
       }},
  };
  platform::TestPlatform platform;
  TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings expected;
    c.expect(expected);
    RunSettings applied;
    ApplySettingsText(c.bytes, applied);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on failure, and one
    // case has a path of a million characters.
    EXPECT_TRUE(applied.parameterPath == expected.parameterPath);
    for (int i = 0; i < kClassCount; ++i) {
      EXPECT_TRUE(Same(applied.fraction[i], expected.fraction[i]))
          << i << ": " << applied.fraction[i];
    }
    EXPECT_EQ(applied.detailedVegetation, expected.detailedVegetation);
    EXPECT_EQ(applied.bootstrapCount, expected.bootstrapCount);
    EXPECT_EQ(applied.runPerDayChoice, expected.runPerDayChoice);

    // The file on disk reads the same.
    WriteBytes(dir / "x.set.txt", c.bytes);
    RunSettings loaded;
    EXPECT_TRUE(LoadSettingsFile(dir / "x.set.txt", loaded));
    EXPECT_TRUE(applied.parameterPath == loaded.parameterPath);
    // Compared as formatted text, so a difference counts only as far as FormatSettings writes it
    // out.
    EXPECT_EQ(FormatSettings(applied), FormatSettings(loaded));
  }
  // One platform serves all the cases, so this covers them together: odd values in a settings file
  // are taken without a message.
  EXPECT_EQ(platform.messages, Strings{});
}

TEST(BadSettingsInputTest, NotANumberReadsAsItselfAndFailsTheRunCheck) {
  platform::TestPlatform platform;
  RunSettings settings;
  ApplySettingsText("VEG_FRAC:nan\n", settings);
  EXPECT_TRUE(std::isnan(settings.fractionOf(C::VEG)));
  // Neither of the two input files is created here. The outcome must be kCheckFailed, so the
  // fraction check has to end the run before opening them could fail.
  settings.inputPath = "in.csv";
  settings.parameterPath = "p.prm.txt";
  settings.outputDir = "out";
  ParameterLibrary library;
  ResultSeries results;
  // One not-a-number makes the whole sum not-a-number, whatever the other fractions are. Ordered
  // comparisons with it are false, so a check that only asked whether the sum is too far from 1
  // would let it pass.
  EXPECT_EQ(RunCommand(settings, library, results, {}), RunOutcome::kCheckFailed);
  EXPECT_EQ(platform.messages, Strings{"Sum of landcover fraction is not 1.0.\n [Sum : nan]"});
}

TEST(BadSettingsInputTest, AFolderOrGarbageIsNoCrash) {
  platform::TestPlatform platform;
  TempFolder dir;
  RunSettings settings;
  // A value set beforehand, to show below that a failed load leaves the settings untouched.
  settings.bootstrapCount = 3;
  EXPECT_FALSE(LoadSettingsFile(dir.path(), settings));
  EXPECT_EQ(platform.messages, Strings{"Cannot open " + dir.path() + ": Is a directory"});
  EXPECT_EQ(settings.bootstrapCount, 3);

  for (unsigned seed : {7u, 8u, 9u}) {
    std::string bytes;
    for (const char* key : {"PRM_file:", "VEG_FRAC:", "BootstrapNum:", "RunPerDayRadio:"}) {
      // The known key in front brings the garbage to the code that reads values; without it most
      // lines would hold no key at all.
      bytes += std::string(key) + Garbage(2048, seed++) + "\n";
    }
    fuzz::FuzzSettingsLoader(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    fuzz::FuzzSettingsRoundTrip(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
}

// A path holding a line end would split its line and pass the rest off as
// keys; the writer ends the path there, so the file keeps its lines.
TEST(BadSettingsInputTest, APathWithALineEndCannotAddKeys) {
  platform::TestPlatform platform;
  TempFolder dir;
  RunSettings settings;
  settings.parameterPath = "site.prm.txt\nBootstrapNum:5\nPRM_file:other.prm.txt";
  ASSERT_TRUE(SaveSettingsFile(dir / "x.set.txt", settings));
  const std::string text = ReadBytes(dir / "x.set.txt");
  // VEG_FRAC must follow directly after the path's line, which shows that nothing from behind the
  // line end was written.
  EXPECT_TRUE(
      text.starts_with("PRM_file:site.prm.txt" + std::string(platform::kLineEnd) + "VEG_FRAC:"));
  RunSettings loaded;
  ASSERT_TRUE(LoadSettingsFile(dir / "x.set.txt", loaded));
  EXPECT_EQ(loaded.parameterPath, "site.prm.txt");
  // The count was never set here, so 1000 is the default. A 5 would mean that the text inside the
  // path had been read as a key.
  EXPECT_EQ(loaded.bootstrapCount, 1000);
}

// --- Through a run -------------------------------------------------------

TEST(BadRunInputTest, FoldersAndOddValuesEndAsDefined) {
  TempFolder dir;
  ::mkdir((dir / "folder").c_str(), 0777);
  WriteBytes(dir / "site.prm.txt",
             "VEG 0.1 0.1 -10\nPAVE 0.8 0.1 -70\nBLD 0.4 0.5 -30\n"
             "SOIL 0.3 0.5 -30\n");
  std::string forcing = kHeader;
  // Ten rows, with infinities of both signs, not-a-number and -0 set among ordinary values. They
  // share one time label.
  for (const char* value : {"1", "2", "1e400", "3", "nan", "4", "-inf", "5", "-0", "6"}) {
    forcing += std::string("2021/01/01 00:00,") + value + "\n";
  }
  WriteBytes(dir / "odd.csv", forcing);
  WriteBytes(dir / "empty.csv", "");

  struct Case {
    const char* name;
    std::string input, parameters;
    RunOutcome outcome;
    Strings messages;
  };
  // The order matters. The second and third cases both use odd.csv and so the same file title, and
  // the files read after the loop are those left by the two successful runs at the end.
  const Case cases[] = {
      {"input file a folder",
       dir / "folder",
       dir / "site.prm.txt",
       RunOutcome::kStageFailed,
       {"Fail in opening input file."}},
      {"parameter file a folder",
       dir / "odd.csv",
       dir / "folder",
       RunOutcome::kStageFailed,
       {"Fail in setting input file."}},
      {"infinities and not-a-number in the series",
       dir / "odd.csv",
       dir / "site.prm.txt",
       RunOutcome::kSucceeded,
       {"QSF successfully done."}},
      {"empty input file",
       dir / "empty.csv",
       dir / "site.prm.txt",
       RunOutcome::kSucceeded,
       {"QSF successfully done."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each run, so that its messages are those of this case alone.
    platform::TestPlatform platform;
    RunSettings settings;
    settings.inputPath = c.input;
    settings.parameterPath = c.parameters;
    settings.outputDir = dir.path();
    settings.fileTitle = FileTitleOf(c.input);
    settings.bootstrapCount = 10;
    ParameterLibrary library;
    ResultSeries results;
    EXPECT_EQ(RunCommand(settings, library, results, {}), c.outcome);
    EXPECT_EQ(platform.messages, c.messages);
  }
  // Every row of the odd series is written, its values as %lf would.
  const std::string hourly = ReadBytes(dir / ("odd" + std::string(kStepFileSuffix)));
  size_t rows = 0;
  for (char ch : hourly) rows += ch == '\n';
  // Two header lines and the ten data rows, the last one ended by a line end too.
  EXPECT_EQ(rows, 2u + 10u);
  // Some C libraries print the sign bit of not-a-number, and arithmetic such as infinity minus
  // infinity may set it. The file must show plain "nan" either way; the next check makes sure that
  // one is there at all.
  EXPECT_EQ(hourly.find("-nan"), std::string::npos);
  EXPECT_NE(hourly.find("nan"), std::string::npos);
  // An empty input still produces its daily file, with the two header lines and no rows.
  EXPECT_EQ(ReadBytes(dir / ("empty" + std::string(kDailyFileSuffix))),
            "Count,G,G_stdev\n--,W m-2,W m-2\n");
}

}  // namespace
}  // namespace qsf
