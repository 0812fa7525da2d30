/*
 * Compares the text of the three result files, and what is left on disk when writing them fails,
 * with exact expected bytes. Some tests call the Format functions or AppendStepRows and compare
 * strings with "\n" ends; others go through WriteResultFiles into a temporary folder and compare
 * bytes after OnDisk has converted the line ends. The failure tests first put good files in place,
 * then inject faults or fill a small file system, and check the single message, the contents and
 * the names left in the folder.
 */
#include "files/result_files.h"

#include <gtest/gtest.h>

#include <array>

#include <sys/stat.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/temp_folder.h"
#include "platform/testing/test_platform.h"

namespace qsf {
namespace {

using qsf::testing::Names;
using qsf::testing::ReadBytes;
using qsf::testing::TempFolder;
using qsf::testing::WriteBytes;
using Strings = std::vector<std::string>;

constexpr double M = MISSING_VALUE;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// A string, not a char: adding a char to a literal such as "/data/out" would move a pointer
// instead of joining text.
const std::string kSep(1, platform::kPathSeparator);

// Written out again, as the constants of the writer are local to its source file; a change to a
// header there fails here. A header takes two lines, so row 1 is the third line of a file.
const char kStepHeader[] = "Count,Date,G,G_stdev\n--,--,W m-2,W m-2\n";
const char kMeanHeader[] = "Count,G,G_stdev\n--,W m-2,W m-2\n";

// Only for comparisons with bytes read from disk. The Format functions return "\n" ends, and
// WriteResultFiles converts them just before writing.
std::string OnDisk(std::string_view text) { return platform::ToPlatformLineEnds(text); }

// `outputDir` goes without a separator at its end, since OutputFilePath adds one. The title must
// stay "site" to match kHourly, kDaily and kAnnual below.
RunSettings SettingsFor(const std::string& outputDir) {
  RunSettings settings;
  settings.outputDir = outputDir;
  settings.fileTitle = "site";
  return settings;
}

// The names of the format, the one place the tests spell them.
TEST(ResultFilesTest, NamesAreTheFormats) {
  EXPECT_EQ(kResultSuffixes, (std::array<std::string_view, 3>{"_qsf.hourly.csv", "_qsf.daily.csv",
                                                              "_qsf.annual.csv"}));
  RunSettings settings = SettingsFor("/data/out");
  EXPECT_EQ(OutputFilePath(settings, kDailyFileSuffix), "/data/out" + kSep + "site_qsf.daily.csv");
  settings.fileTitle.clear();
  EXPECT_EQ(OutputFilePath(settings, kStepFileSuffix), "/data/out" + kSep + "_qsf.hourly.csv");
}

const std::string kHourly = "site" + std::string(kStepFileSuffix);
const std::string kDaily = "site" + std::string(kDailyFileSuffix);
const std::string kAnnual = "site" + std::string(kAnnualFileSuffix);

TEST(ResultFilesTest, WritesThreeFilesByteExact) {
  platform::TestPlatform platform;
  TempFolder dir;
  // Longer than the new text, so a write that did not shorten the file would leave some of these
  // bytes after the last row.
  WriteBytes(dir / kHourly, std::string(5000, 'o'));  // replaced whole
  ForcingSeries forcing;
  // Labels go out byte for byte: the space at the end of the second stays, and the third is not
  // valid UTF-8.
  forcing.timeLabels = {"2017/01/01 00:00", "2017/01/01 00:30 ", "\x93\xfa"};
  forcing.flux = {1, 2, 3};
  ResultSeries results;
  // A missing value is printed as the number -9999.900000, not left blank. Zero keeps its sign,
  // also when a value rounds to it (-1e-7 gives -0.000000), but NaN loses its own: -kNaN is
  // expected as "nan".
  results.stepMean = {312.5, M, kNaN};
  results.stepStdev = {0.25, M, -0.0};
  results.dailyMean = {-1e-7, 1e15};
  results.dailyStdev = {-kNaN, 2.0000005};
  ASSERT_TRUE(WriteResultFiles(SettingsFor(dir.path()), forcing, results));

  EXPECT_EQ(ReadBytes(dir.path() + kSep + kHourly),
            OnDisk(std::string(kStepHeader) + "1, 2017/01/01 00:00, 312.500000, 0.250000\n"
                                              "2, 2017/01/01 00:30 , -9999.900000, -9999.900000\n"
                                              "3, \x93\xfa, nan, -0.000000\n"));
  EXPECT_EQ(ReadBytes(dir.path() + kSep + kDaily),
            OnDisk(std::string(kMeanHeader) + "1, -0.000000, nan\n"
                                              "2, 1000000000000000.000000, 2.000001\n"));
  // Without annual values the file is still written, with its header alone.
  EXPECT_EQ(ReadBytes(dir.path() + kSep + kAnnual), OnDisk(kMeanHeader));
  EXPECT_EQ(Names(dir.path()), (Strings{kAnnual, kDaily, kHourly}));
  EXPECT_TRUE(platform.messages.empty());
}

TEST(ResultFilesTest, ThirtyDaysOfHourlySteps) {
  platform::TestPlatform platform;
  TempFolder dir;
  ForcingSeries forcing;
  ResultSeries results;
  for (int i = 0; i < 720; ++i) {
    forcing.timeLabels.push_back("t" + std::to_string(i));
    results.stepMean.push_back(i * 0.5);
    results.stepStdev.push_back(1);
  }
  results.dailyMean.assign(30, 2.5);
  results.dailyStdev.assign(30, 0.125);
  ASSERT_TRUE(WriteResultFiles(SettingsFor(dir.path()), forcing, results));
  std::string hourly = ReadBytes(dir.path() + kSep + kHourly);
  // 720 rows and two header lines. Counting "\n" gives the same result for either kind of line
  // end.
  EXPECT_EQ(std::count(hourly.begin(), hourly.end(), '\n'), 722);
  // Row numbers start at 1 and the labels here at t0, so row 10 carries t9 and 9 * 0.5 = 4.5. The
  // leading line end keeps a row such as 110 from matching.
  EXPECT_NE(hourly.find(OnDisk("\n10, t9, 4.500000, 1.000000\n")), std::string::npos);
  EXPECT_TRUE(hourly.ends_with(OnDisk("\n720, t719, 359.500000, 1.000000\n")));
  std::string daily = ReadBytes(dir.path() + kSep + kDaily);
  EXPECT_EQ(std::count(daily.begin(), daily.end(), '\n'), 32);
  EXPECT_TRUE(daily.ends_with(OnDisk("\n30, 2.500000, 0.125000\n")));
  EXPECT_EQ(ReadBytes(dir.path() + kSep + kAnnual), OnDisk(kMeanHeader));
}

// The run writes the step file a slice of rows at a time: any cut gives
// the file's bytes, the header once, short companion lists included.
TEST(ResultFilesTest, StepRowsInSlicesAreTheStepFile) {
  ForcingSeries forcing;
  ResultSeries results;
  for (int i = 0; i < 10; ++i) {
    forcing.timeLabels.push_back("t" + std::to_string(i));
    results.stepMean.push_back(i - 4.25);
    results.stepStdev.push_back(i * 0.5);
  }
  // With ten means, row 9 has a deviation but no label, and row 10 has neither, so the slices also
  // cross the rows where fillers step in.
  forcing.timeLabels.resize(8);
  results.stepStdev.resize(9);
  const std::string whole = FormatStepFile(forcing, results);
  // A slice of 3 ends with the call for rows [9, 12), which must be cut to the ten there are.
  // Sizes from 10 up take a single call.
  for (size_t slice : {1, 3, 9, 10, 11, 1024}) {
    std::string pieces;
    for (size_t from = 0; from < 10; from += slice) {
      AppendStepRows(pieces, forcing, results, from, from + slice);
    }
    EXPECT_EQ(pieces, whole) << slice;
  }
  std::string none;
  AppendStepRows(none, forcing, ResultSeries{}, 0, 1024);
  EXPECT_EQ(none, kStepHeader);
}

TEST(ResultFilesTest, EmptyResultsAndEmptyTitle) {
  platform::TestPlatform platform;
  TempFolder dir;
  RunSettings settings = SettingsFor(dir.path());
  settings.fileTitle.clear();
  ASSERT_TRUE(WriteResultFiles(settings, ForcingSeries{}, ResultSeries{}));
  EXPECT_EQ(Names(dir.path()),
            (Strings{std::string(kAnnualFileSuffix), std::string(kDailyFileSuffix),
                     std::string(kStepFileSuffix)}));
  EXPECT_EQ(ReadBytes(dir.path() + kSep + std::string(kStepFileSuffix)), OnDisk(kStepHeader));
  EXPECT_EQ(ReadBytes(dir.path() + kSep + std::string(kDailyFileSuffix)), OnDisk(kMeanHeader));
  EXPECT_EQ(ReadBytes(dir.path() + kSep + std::string(kAnnualFileSuffix)), OnDisk(kMeanHeader));
}

// Rows are written in place a chunk at a time: every label length (NUL
// bytes cut it, as "%s" does), values on and off the fast path (the longest
// text, -DBL_MAX, among them), row numbers across their carries, whole and
// in slices, against snprintf.
TEST(ResultFilesTest, RowsMatchPrintf) {
  const double values[] = {0.5, -0.0, 1e-7, -40.25, 99999999.9999996, 1e15, -DBL_MAX, kNaN, M};
  ForcingSeries forcing;
  ResultSeries results;
  std::string expected = kStepHeader, expectedDaily = kMeanHeader;
  for (size_t i = 0; i < 2500; ++i) {
    std::string label = "2017/01/01 00:00:00 and more";
    // The text has 28 characters and i % 29 is at most 28, so resize only shortens it and never
    // pads with NUL bytes.
    label.resize(i % 29);
    // The label keeps its full size, and snprintf ends at the same NUL through c_str(). For i = 31
    // the label is "20" and its second byte becomes NUL, so the field reads "2".
    if (i % 7 == 3 && !label.empty()) label[i % label.size()] = '\0';
    forcing.timeLabels.push_back(label);
    // The deviation moves on once in three rows, so the pairs repeat after 27 rows and a mean
    // meets three deviations: 0.5 goes with 0.5, -40.25 and -DBL_MAX.
    const double mean = values[i % std::size(values)], stdev = values[i / 3 % std::size(values)];
    results.stepMean.push_back(mean);
    results.stepStdev.push_back(stdev);
    // -DBL_MAX takes 317 characters as "%lf"; even two of them with a label and separators stay
    // below 1024, so the expected row is not cut.
    char row[1024];
    std::snprintf(row, sizeof row, "%zu, %s, %lf, %lf\n", i + 1, label.c_str(), mean, stdev);
    expected += row;
    std::snprintf(row, sizeof row, "%zu, %lf, %lf\n", i + 1, mean, stdev);
    expectedDaily += row;
  }
  EXPECT_EQ(FormatStepFile(forcing, results), expected);
  // Text already in the string must survive the appending. The last slice starts at 2499 and holds
  // one row.
  std::string pieces = "kept";
  for (size_t from = 0; from < 2500; from += 7)
    AppendStepRows(pieces, forcing, results, from, from + 7);
  EXPECT_EQ(pieces, "kept" + expected);
  results.dailyMean = results.stepMean;
  results.dailyStdev = results.stepStdev;
  EXPECT_EQ(FormatDailyFile(results), expectedDaily);
}

// Result lists longer than the labels or the deviations (not made by a run,
// but a reader must never run off the end of a list).
TEST(ResultFilesTest, ShortCompanionListsDoNotReadPastTheirEnd) {
  ForcingSeries forcing;
  forcing.timeLabels = {"a"};
  ResultSeries results;
  results.stepMean = {1, 2};
  results.stepStdev = {3};
  EXPECT_EQ(FormatStepFile(forcing, results),
            std::string(kStepHeader) + "1, a, 1.000000, 3.000000\n2, , 2.000000, -9999.900000\n");
}

// The results every failure case writes: the per-step file is the largest.
struct Fixture {
  ForcingSeries forcing;
  ResultSeries results;
  Fixture() {
    // Makes the step text well over 70000 bytes, which the disk-full case needs to fail partway
    // through the file.
    for (int i = 0; i < 3000; ++i) {
      forcing.timeLabels.push_back("2017/01/01 00:00");
      results.stepMean.push_back(i);
      results.stepStdev.push_back(0.5);
    }
    results.dailyMean = {1, 2};
    results.dailyStdev = {0, 0};
    results.annualMean = {3};
    results.annualStdev = {0};
  }
};

const std::string kGood = "good\n";
const std::string kFolder = "<folder>";

// A failure is reported once; the files before the failing one stay as
// written, the failing one is left as it was, none after it is written and
// no temporary is left.
TEST(ResultFilesTest, WriteFailures) {
  const Fixture data;
  const std::string hourly = kHourly, daily = kDaily, annual = kAnnual;
  struct Case {
    std::string name;
    // May be null. It runs after the good files are in place, so its faults meet the writes of
    // WriteResultFiles.
    std::function<void(platform::TestPlatform&, const std::string& dir)> setUp;
    std::string outputSub;                     // "" = the folder itself
    // Says both what is there before and what must be there after. A listed file starts as kGood
    // unless it is a folder; "<new>" means it must have been replaced. A name not listed must not
    // exist afterwards, which shows that writing stopped at the failure.
    std::map<std::string, std::string> files;  // name → contents, kFolder, or "<new>"
    std::string message;                       // "$" stands for the output folder
  };
  const std::string open = "Output file could not opened.\n";
  const Case cases[] = {
      {"output folder missing", nullptr, "missing", {}, open},
      {"per-step target is a folder",
       [&](platform::TestPlatform&, const std::string& d) {
         ::mkdir((d + "/" + hourly).c_str(), 0777);
       },
       "",
       {{hourly, kFolder}},
       open},
      {"per-day target is a folder",
       [&](platform::TestPlatform&, const std::string& d) {
         ::mkdir((d + "/" + daily).c_str(), 0777);
       },
       "",
       {{hourly, "<new>"}, {daily, kFolder}},
       open},
      {"per-day file cannot be opened",
       [](platform::TestPlatform& p, const std::string&) { p.faults.failNthCreate = 2; },
       "",
       {{hourly, "<new>"}, {daily, kGood}},
       open},
      {"disk full in the per-step file",
       [](platform::TestPlatform& p, const std::string&) {
         p.faults.pathContains = "hourly";
         // The failure comes after part of the text was accepted, yet the old file must still hold
         // kGood.
         p.faults.failAfterBytes = 70000;
       },
       "",
       {{hourly, kGood}, {daily, kGood}},
       "Cannot write $" + kSep + hourly + ": No space left on device"},
      {"per-day file fails on close",
       [](platform::TestPlatform& p, const std::string&) {
         p.faults.pathContains = "daily";
         // Here the bytes are accepted and the last step fails, which has its own wording, "Cannot
         // finish writing".
         p.faults.failCommit = true;
       },
       "",
       {{hourly, "<new>"}, {daily, kGood}},
       "Cannot finish writing $" + kSep + daily + ": No space left on device"},
      {"per-year file fails at its first byte",
       [](platform::TestPlatform& p, const std::string&) {
         p.faults.pathContains = "annual";
         // 0 is a real limit here, failing at the first byte, unlike failNthCreate, which counts
         // files from 1.
         p.faults.failAfterBytes = 0;
       },
       "",
       {{hourly, "<new>"}, {daily, "<new>"}, {annual, kGood}},
       "Cannot write $" + kSep + annual + ": No space left on device"},
  };
  const std::string newHourly = OnDisk(FormatStepFile(data.forcing, data.results));
  const std::string newDaily = OnDisk(FormatDailyFile(data.results));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    platform::TestPlatform platform;
    // Good files from an earlier run, where the case does not put a folder.
    for (const auto& [name, contents] : c.files) {
      if (contents != kFolder) WriteBytes(dir / name, kGood);
    }
    if (c.setUp) c.setUp(platform, dir.path());
    std::string out = c.outputSub.empty() ? dir.path() : dir / c.outputSub;

    EXPECT_FALSE(WriteResultFiles(SettingsFor(out), data.forcing, data.results));

    std::string message = c.message;
    // The folder is known only at run time. Messages for a failed open name no path and stay as
    // they are.
    if (size_t at = message.find('$'); at != std::string::npos) message.replace(at, 1, out);
    EXPECT_EQ(platform.messages, Strings{message});
    Strings names;
    for (const auto& [name, contents] : c.files) {
      // The map is sorted by name, so `names` comes out in the alphabetical order that the
      // comparison with Names expects.
      names.push_back(name);
      if (contents == kFolder) continue;
      std::string expected = contents;
      // The annual file is never "<new>" in the table: it is written last, so replacing it would
      // mean that the whole call had succeeded.
      if (contents == "<new>") expected = name == hourly ? newHourly : newDaily;
      EXPECT_EQ(ReadBytes(dir / name), expected) << name;
    }
    EXPECT_EQ(Names(dir.path()), names);  // nothing else, no temporary
  }
}

TEST(ResultFilesTest, RealFullDiskKeepsTheGoodFile) {
  TempFolder dir;
  std::string disk = dir / "disk";
  ASSERT_EQ(::mkdir(disk.c_str(), 0777), 0);
  // Mounted on a folder that must exist already. Being declared after `dir`, it is destroyed
  // before it.
  qsf::testing::ScopedTmpfs tmpfs(disk, 64);
  if (!tmpfs.mounted()) GTEST_SKIP() << "no small file system here: " << tmpfs.why();
  platform::TestPlatform platform;
  const Fixture data;  // about 100 KB of per-step rows
  std::string hourly = disk + kSep + kHourly;
  // Has to come before FillUp, which leaves no room for it.
  WriteBytes(hourly, kGood);
  qsf::testing::FillUp(disk, "filler");

  EXPECT_FALSE(WriteResultFiles(SettingsFor(disk), data.forcing, data.results));
  EXPECT_EQ(platform.messages, Strings{"Cannot write " + hourly + ": No space left on device"});
  EXPECT_EQ(ReadBytes(hourly), kGood);
  // Neither the daily nor the annual file was started, and no temporary file remains beside the
  // good one.
  EXPECT_EQ(Names(disk), (Strings{"filler", kHourly}));
}

}  // namespace
}  // namespace qsf
