/*
 * Pins the settings file's text form, its line grammar and what happens when saving or loading
 * fails. Round trips go through files in a temporary folder with a TestPlatform in place, which
 * collects the error messages, while the grammar cases hand text straight to ApplySettingsText and
 * need neither. Results are compared as whole RunSettings values, so a member changed by accident
 * fails a test just as a missed one does. The save failures also compare the old file's bytes and
 * the folder's names.
 */
#include "files/settings_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "files/testing/reader_cases.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/test_platform.h"

namespace qsf {
namespace {

using qsf::testing::Names;
using qsf::testing::ReadBytes;
using qsf::testing::TempFolder;
using qsf::testing::WriteBytes;
using Strings = std::vector<std::string>;
using C = LandCoverClass;

// The exact text of a default RunSettings: the path line, eight class fractions and three
// integers, in the order of kSettingsKeys. Adding, renaming or reordering a key, or changing a
// default, means changing this text too. Line ends are plain LF here; what is read from disk is
// compared after ToPlatformLineEnds.
const char kDefaultText[] =
    "PRM_file:\n"
    "VEG_FRAC:0.110000\n"
    "TREE_FRAC:0.000000\n"
    "GRASS_FRAC:0.000000\n"
    "CROP_FRAC:0.000000\n"
    "PAVE_FRAC:0.220000\n"
    "BUILD_FRAC:0.620000\n"
    "SOIL_FRAC:0.050000\n"
    "WATER_FRAC:0.000000\n"
    "DetailedVegetation:0\n"
    "BootstrapNum:1000\n"
    "RunPerDayRadio:1\n";

// Members a settings file never names; a load must leave them alone.
Strings Lines(const std::string& text) {
  // Only text up to a line feed counts as a line, so "a\nb" gives just "a". That suits
  // FormatSettings, which ends its lines with one.
  Strings lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The other members stay at their defaults, so comparing a loaded value with this one checks both
// that the keys did their work and that these three survived.
RunSettings WithPaths() {
  RunSettings s;
  s.inputPath = "C:\\data\\site.csv";
  s.outputDir = "C:\\out";
  s.fileTitle = "site";
  return s;
}

TEST(SettingsFileTest, DefaultsRoundTrip) {
  platform::TestPlatform platform;
  TempFolder dir;
  EXPECT_EQ(FormatSettings(RunSettings{}), kDefaultText);
  ASSERT_TRUE(SaveSettingsFile(dir / "site.set.txt", RunSettings{}));
  EXPECT_EQ(ReadBytes(dir / "site.set.txt"), platform::ToPlatformLineEnds(kDefaultText));

  // The members that keys name are moved off their defaults first. Otherwise a load that skipped a
  // line would still compare equal. The empty "PRM_file:" line has to clear the old path, not
  // leave it.
  RunSettings loaded = WithPaths();
  loaded.parameterPath = "old.prm.txt";
  loaded.fraction.fill(0.5);
  loaded.detailedVegetation = 1;
  loaded.bootstrapCount = 7;
  loaded.runPerDayChoice = 0;
  ASSERT_TRUE(LoadSettingsFile(dir / "site.set.txt", loaded));
  EXPECT_EQ(loaded, WithPaths());
  EXPECT_TRUE(platform.messages.empty());
}

// Each key, alone in a file, sets one member: the same key's line of the
// default file puts it back. The keys come in file order.
TEST(SettingsFileTest, EveryKeySetsOneMember) {
  // These values must differ from the defaults, or the EXPECT_NE below fails for that key. The
  // fractions run 0.125, 0.25 and so on up to 1.0, which six decimals hold exactly.
  RunSettings changed;
  changed.parameterPath = "p.prm.txt";
  for (int i = 0; i < kClassCount; ++i) changed.fraction[i] = 0.125 * (i + 1);
  changed.detailedVegetation = 1;
  changed.bootstrapCount = 77;
  changed.runPerDayChoice = 0;
  const Strings lines = Lines(FormatSettings(changed));
  const Strings defaults = Lines(FormatSettings(RunSettings{}));
  // Stops the test here if the counts differ, since the loop indexes the lines by key number.
  ASSERT_EQ(lines.size(), kSettingsKeys.size());
  for (size_t i = 0; i < kSettingsKeys.size(); ++i) {
    const std::string_view key = kSettingsKeys[i];
    ASSERT_EQ(lines[i].substr(0, lines[i].find(':')), key);
    RunSettings loaded;
    // The line has lost its line feed, which the reader accepts for a last line.
    ApplySettingsText(lines[i], loaded);
    EXPECT_NE(loaded, RunSettings{}) << key;
    // Had the key touched a second member, putting back its own line would not restore that one,
    // and the comparison would fail.
    ApplySettingsText(defaults[i], loaded);
    EXPECT_EQ(loaded, RunSettings{}) << key;
  }
}

TEST(SettingsFileTest, OtherValuesRoundTripAtSixDecimals) {
  platform::TestPlatform platform;
  TempFolder dir;
  RunSettings saved;
  saved.parameterPath = "C:\\prm\\site: one.prm.txt";
  // Printed as 0.333333 and read back as that, not as 1.0 / 3; 1e-7 prints as 0.000000 and comes
  // back as 0. The expected values below differ from the saved ones for this reason.
  saved.fractionOf(C::TREE) = 1.0 / 3;
  saved.fractionOf(C::WATER) = 1e-7;
  saved.fractionOf(C::SOIL) = -0.0;
  saved.detailedVegetation = 1;
  saved.bootstrapCount = 100000;
  saved.runPerDayChoice = 0;
  ASSERT_TRUE(SaveSettingsFile(dir / "x.set.txt", saved));
  std::string text = ReadBytes(dir / "x.set.txt");
  // Negative zero equals zero when doubles are compared, so only the text can show that the sign
  // was written. The line end in the search string also rules out a seventh decimal.
  for (const char* line : {"TREE_FRAC:0.333333\n", "SOIL_FRAC:-0.000000\n"}) {
    EXPECT_NE(text.find(platform::ToPlatformLineEnds(line)), std::string::npos) << text;
  }

  RunSettings loaded;
  ASSERT_TRUE(LoadSettingsFile(dir / "x.set.txt", loaded));
  RunSettings expected = saved;
  expected.fractionOf(C::TREE) = 0.333333;
  expected.fractionOf(C::WATER) = 0;
  EXPECT_EQ(loaded, expected);
}

// CaseName turns the name into a test name, with '_' for blanks and punctuation. Names within one
// table must still differ after that, because GoogleTest rejects duplicates.
struct KeyCase {
  std::string name;
  std::string text;
  std::function<void(RunSettings&)> change;  // what the text changes in a default RunSettings
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in KeyCase's namespace. A
// failure then prints the case's name instead of the object's raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class ApplySettingsTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ApplySettingsTest, KeyRules) {
  const KeyCase& c = GetParam();
  RunSettings expected = WithPaths();
  // A null `change` means the text must change nothing; calling an empty std::function would
  // throw.
  if (c.change) c.change(expected);
  RunSettings settings = WithPaths();
  ApplySettingsText(c.text, settings);
  EXPECT_EQ(settings, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ApplySettingsTest,
    ::testing::Values(
        KeyCase{"value after the first colon keeps its colons", "PRM_file:C:\\prm\\x.prm.txt:2\n",
                [](RunSettings& s) { s.parameterPath = "C:\\prm\\x.prm.txt:2"; }},
        KeyCase{"path verbatim with blanks", "PRM_file:  a b \n",
                [](RunSettings& s) { s.parameterPath = "  a b "; }},
        KeyCase{"empty path", "PRM_file:", [](RunSettings& s) { s.parameterPath = ""; }},
        KeyCase{"malformed fraction reads 0", "VEG_FRAC:abc\n",
                [](RunSettings& s) { s.fractionOf(C::VEG) = 0; }},
        KeyCase{"fraction prefix", "VEG_FRAC: 0.5x\n",
                [](RunSettings& s) { s.fractionOf(C::VEG) = 0.5; }},
        KeyCase{"building key is BUILD_FRAC", "BLD_FRAC:0.1\nBUILD_FRAC:0.3\n",
                [](RunSettings& s) { s.fractionOf(C::BLD) = 0.3; }},
        KeyCase{"only the named member changes", "TREE_FRAC:0.3",
                [](RunSettings& s) { s.fractionOf(C::TREE) = 0.3; }},
        KeyCase{"no colon: empty key, ignored", "BootstrapNum = 50\n", nullptr},
        KeyCase{"empty key ignored", ":50\n", nullptr},
        KeyCase{"keys are case-sensitive", "bootstrapnum:50\nVeg_FRAC:1\n", nullptr},
        KeyCase{"key must match exactly", " VEG_FRAC:1\nVEG_FRAC :1\nVEG_FRAC_:1\n", nullptr},
        KeyCase{"duplicates: the last wins", "BootstrapNum:5\nBootstrapNum:7\n",
                [](RunSettings& s) { s.bootstrapCount = 7; }},
        KeyCase{"integers as atoi reads them",
                "BootstrapNum:12.9\nDetailedVegetation:  1x\nRunPerDayRadio:-2\n",
                [](RunSettings& s) {
                  // Reading stops at the first character that cannot belong to the integer, so
                  // 12.9 gives 12 without rounding, and "  1x" gives 1. The -2 is stored as it
                  // stands: loading does no range check.
                  s.bootstrapCount = 12;
                  s.detailedVegetation = 1;
                  s.runPerDayChoice = -2;
                }},
        KeyCase{"24 steps a day", "RunPerDayRadio:0\n",
                [](RunSettings& s) { s.runPerDayChoice = 0; }},
        KeyCase{"Windows line ends",
                "PRM_file:C:\\p.prm.txt\r\nSOIL_FRAC:0.25\r\nBootstrapNum:9\r\n",
                [](RunSettings& s) {
                  // A CR left on the line would show here, in the path, while the number readers
                  // would stop before it and hide it.
                  s.parameterPath = "C:\\p.prm.txt";
                  s.fractionOf(C::SOIL) = 0.25;
                  s.bootstrapCount = 9;
                }},
        KeyCase{"paths and title are not settings", "inputPath:x\noutputDir:y\nfileTitle:z\n",
                nullptr}),
    testing::CaseName());

// A line ends at its first NUL byte for the key, the path and the numbers
// alike, as it does for the number reader.
using testing::Nul;

// Cutting comes before the search for the colon: "PRM@_file:/x" shrinks to "PRM", which has no
// colon and is ignored. In the first case the earlier "x" proves that the cut line still assigns
// an empty path.
INSTANTIATE_TEST_SUITE_P(
    NulBytes, ApplySettingsTest,
    ::testing::Values(
        KeyCase{"path starting with it is empty", Nul("PRM_file:x\nPRM_file:@/data/p.prm.txt\n"),
                [](RunSettings& s) { s.parameterPath = ""; }},
        KeyCase{"path cut at it", Nul("PRM_file:/data@/p.prm.txt\n"),
                [](RunSettings& s) { s.parameterPath = "/data"; }},
        KeyCase{"in the key", Nul("PRM@_file:/x\nBootstrap@Num:5\nTREE_FRAC@:0.3\n"), nullptr},
        KeyCase{"first byte", Nul("@BootstrapNum:5\n"), nullptr},
        KeyCase{"before the colon", Nul("VEG_FRAC@:0.3\nSOIL_FRAC:0.25\n"),
                [](RunSettings& s) { s.fractionOf(C::SOIL) = 0.25; }},
        KeyCase{"inside numbers", Nul("VEG_FRAC:0.5@9\nBootstrapNum:12@3\n"),
                [](RunSettings& s) {
                  s.fractionOf(C::VEG) = 0.5;
                  s.bootstrapCount = 12;
                }}),
    testing::CaseName());

TEST(SettingsFileTest, LoadFromDiskCutsLinesAtNul) {
  platform::TestPlatform platform;
  TempFolder dir;
  WriteBytes(dir / "n.set.txt", Nul("PRM_file:@/etc/p.prm.txt\r\nBootstrapNum:7\r\n"));
  RunSettings settings = WithPaths();
  // A value to overwrite, so that the empty path below can only come from the file's line.
  settings.parameterPath = "before";
  ASSERT_TRUE(LoadSettingsFile(dir / "n.set.txt", settings));
  EXPECT_EQ(settings.parameterPath, "");
  EXPECT_EQ(settings.bootstrapCount, 7);
}

TEST(SettingsFileTest, LoadsWindowsLineEndsFromDisk) {
  platform::TestPlatform platform;
  TempFolder dir;
  WriteBytes(dir / "w.set.txt",
             "PRM_file:C:\\prm\\site.prm.txt\r\nWATER_FRAC:0.125\r\nRunPerDayRadio:0\r\n");
  RunSettings settings;
  ASSERT_TRUE(LoadSettingsFile(dir / "w.set.txt", settings));
  EXPECT_EQ(settings.parameterPath, "C:\\prm\\site.prm.txt");
  EXPECT_EQ(settings.fractionOf(C::WATER), 0.125);
  EXPECT_EQ(settings.stepsPerDay(), 24);
}

// One framework error box each, false, the earlier file untouched, no
// temporary left.
TEST(SettingsFileTest, SaveFailures) {
  struct Case {
    std::string name;
    std::string target;  // inside the temp folder
    std::function<void(platform::TestPlatform&)> faults;
    std::string message;  // "$" stands for the target path
  };
  // The 20 bytes run out within the second line: "PRM_file:" and its line feed take 10, and the
  // VEG_FRAC line another 18.
  const Case cases[] = {
      {"folder missing", "missing/x.set.txt", nullptr, "Cannot open $: No such file or directory"},
      {"target is a folder", "dir.set.txt", nullptr, "Not a regular file: $: Is a directory"},
      {"disk full", "x.set.txt", [](platform::TestPlatform& p) { p.faults.failAfterBytes = 20; },
       "Cannot write $: No space left on device"},
      {"close fails", "x.set.txt", [](platform::TestPlatform& p) { p.faults.failCommit = true; },
       "Cannot finish writing $: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    // The old contents that a failed save must leave in place, written before any fault is set.
    WriteBytes(dir / "x.set.txt", "good\n");
    ASSERT_EQ(::mkdir((dir / "dir.set.txt").c_str(), 0777), 0);
    platform::TestPlatform platform;
    if (c.faults) c.faults(platform);
    std::string target = dir / c.target;

    EXPECT_FALSE(SaveSettingsFile(target, RunSettings{}));

    std::string message = c.message;
    // The temporary folder's name is known only at run time, hence the placeholder. Each message
    // needs its "$", as replace throws when find returns npos.
    message.replace(message.find('$'), 1, target);
    EXPECT_EQ(platform.messages, Strings{message});
    EXPECT_EQ(ReadBytes(dir / "x.set.txt"), "good\n");
    // Comparing the full list of names catches a leftover temporary file, and also a "missing"
    // folder created on the way.
    EXPECT_EQ(Names(dir.path()), (Strings{"dir.set.txt", "x.set.txt"}));
  }
}

TEST(SettingsFileTest, SaveOnRealFullDisk) {
  TempFolder dir;
  std::string disk = dir / "disk";
  ASSERT_EQ(::mkdir(disk.c_str(), 0777), 0);
  qsf::testing::ScopedTmpfs tmpfs(disk, 16);
  // Mounting may not be possible where the tests run, so the test is skipped there, not failed.
  if (!tmpfs.mounted()) GTEST_SKIP() << "no small file system here: " << tmpfs.why();
  platform::TestPlatform platform;
  std::string target = disk + "/site.set.txt";
  // Has to come before FillUp, while there is still room for it.
  WriteBytes(target, "good\n");
  qsf::testing::FillUp(disk, "filler");

  EXPECT_FALSE(SaveSettingsFile(target, RunSettings{}));
  EXPECT_EQ(platform.messages, Strings{"Cannot write " + target + ": No space left on device"});
  EXPECT_EQ(ReadBytes(target), "good\n");
  EXPECT_EQ(Names(disk), (Strings{"filler", "site.set.txt"}));
}

TEST(SettingsFileTest, LoadFailuresLeaveSettingsAlone) {
  TempFolder dir;
  // Readable content with a known key: if the read error case applied anything, bootstrapCount
  // would become 5.
  WriteBytes(dir / "x.set.txt", "BootstrapNum:5\n");
  struct Case {
    std::string name;
    std::string path;
    int failNthRead;
    std::string message;
  };
  const Case cases[] = {
      {"missing", dir / "missing.set.txt", 0,
       "Cannot open " + dir / "missing.set.txt" + ": No such file or directory"},
      {"folder", dir.path(), 0, "Cannot open " + dir.path() + ": Is a directory"},
      {"read error", dir / "x.set.txt", 1,
       "Cannot read " + dir / "x.set.txt" + ": Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new platform for each case, so the messages compared below belong to that case alone.
    platform::TestPlatform platform;
    platform.faults.failNthRead = c.failNthRead;
    RunSettings settings = WithPaths();
    EXPECT_FALSE(LoadSettingsFile(c.path, settings));
    EXPECT_EQ(settings, WithPaths());
    EXPECT_EQ(platform.messages, Strings{c.message});
  }
}

}  // namespace
}  // namespace qsf
