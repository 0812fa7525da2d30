/*
 * Runs the parameter file reader over a table of small texts and over files in a temporary folder.
 * Each ParameterCase goes through one test body, which compares the return value, the sets left in
 * the library and the message boxes that a TestPlatform caught. Another test holds the plain
 * reader against the pass that reads and checks at once. The tests that read create their
 * TestPlatform before calling the reader, because boxes and standard output are read back from it.
 */
#include "files/parameter_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "files/input_checks.h"
#include "files/testing/reader_cases.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/test_platform.h"

namespace qsf {

// Shown when a comparison of libraries fails.
void PrintTo(const ParameterLibrary& library, std::ostream* os) {
  // Sets come out grouped by class, so the print shows the order within a class but not how the
  // classes were mixed in the file. An empty library prints nothing.
  for (LandCoverClass c : kAllClasses) {
    for (const CoefficientSet& s : library.list(c)) {
      *os << Info(c).parameterTag << "(" << s.a1 << " " << s.a2 << " " << s.a3 << ") ";
    }
  }
}

namespace {

using qsf::testing::TempFolder;
using qsf::testing::WriteBytes;
using Strings = std::vector<std::string>;
using C = LandCoverClass;

// Sets of one class keep the order given here, and the order between classes is lost. So "every
// class in file order" can list VEG first although its file starts with WATER.
ParameterLibrary Lib(const std::vector<std::pair<LandCoverClass, CoefficientSet>>& sets) {
  ParameterLibrary library;
  for (const auto& [c, set] : sets) library.list(c).push_back(set);
  return library;
}

// Spelled out instead of calling ParameterCountMessage, so that a change of wording there fails
// the tests. Two spaces follow the semicolon: Message(12, 2) ends in "[line : 12;  Num : 2]".
std::string Message(int line, int count) {
  return "In consistent parameter num. [line : " + std::to_string(line) +
         ";  Num : " + std::to_string(count) + "]";
}

// `library` is what must remain after the call, also when `ok` is false: the sets before the bad
// line stay. An empty `messages` means that no box may appear.
struct ParameterCase {
  std::string name;
  std::string bytes;
  bool ok;
  ParameterLibrary library;
  Strings messages;
};

void PrintTo(const ParameterCase& c, std::ostream* os) { *os << c.name; }

class ParseParameterTest : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(ParseParameterTest, SetsAndMessages) {
  const ParameterCase& c = GetParam();
  platform::TestPlatform platform;
  // Starts filled, so a reader that appended without emptying first would leave these two sets
  // behind and fail even the "empty file" case.
  ParameterLibrary library =
      Lib({{C::WATER, {9, 9, 9}}, {C::VEG, {8, 8, 8}}});  // from a run before
  EXPECT_EQ(ParseParameterFile(c.bytes, library), c.ok);
  EXPECT_EQ(library, c.library);
  EXPECT_EQ(platform.messages, c.messages);
  EXPECT_TRUE(platform.standardOutput.empty());
}

// Line 12 is the bad one; every kind of line before it counts.
const std::string kTwelveLines =
    "// sets for the site\n"                   // 1
    "\n"                                       // 2
    "X\n"                                      // 3: two characters with its end, no tag
    "PAVE 0.72 0.54 -40.2\n"                   // 4
    "\r\n"                                     // 5
    "Tree 0.1 0.2 0.3\n"                       // 6
    "  VEG 1 2 3\n"                            // 7
    "BLD\t0.82\t0.34\t-55.0  // and a note\n"  // 8
    "// BLD 1\n"                               // 9
    "SOIL 0.38 0.56 -27.3\n"                   // 10
    "WATER 0.50 0.21 -39.1 x\n"                // 11
    "BLD 0.17 0.10\n"                          // 12
    "BLD 0.44 0.57 -28.9\n";                   // 13: never reached

// "VEG 1 2" begins after 254 bytes of comment. A reader that cut long lines at that point would
// take it for a set with two numbers and stop, where the case expects the line to be skipped and
// counted as one.
const std::string kLongComment = "//" + std::string(252, '-') + "VEG 1 2\n";  // 262 bytes

// The byte after the tag is dropped whatever it is, then numbers are counted until something is
// not a number. "VEG1 2 3 4" leaves "2 3 4", a good set. "VEG,1,2,3" leaves "1,2,3", where the
// comma stops the count at 1. "VEGETATION 1 2 3" leaves "TATION 1 2 3" and counts 0. In "VEG 1 2 3
// x 5" the x ends the count at three, so the 5 is no fourth number and the line is accepted.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseParameterTest,
    ::testing::Values(
        ParameterCase{"example lines",
                      "// tag a1 a2 a3\nPAVE 0.72 0.54 -40.2\n"
                      "BLD\t0.82\t0.34\t-55.0  // and a note\nTree 0.1 0.2 0.3\n",
                      true,
                      Lib({{C::PAVE, {0.72, 0.54, -40.2}}, {C::BLD, {0.82, 0.34, -55.0}}}),
                      {}},
        ParameterCase{"two numbers", "TREE 0.11 0.11\n", false, {}, {Message(1, 2)}},
        ParameterCase{"four numbers", "VEG 1 2 3 4\n", false, {}, {Message(1, 4)}},
        ParameterCase{
            "text after the third number", "VEG 1 2 3 x 5\n", true, Lib({{C::VEG, {1, 2, 3}}}), {}},
        ParameterCase{
            "comma after the tag is the separator", "VEG,1,2,3\n", false, {}, {Message(1, 1)}},
        ParameterCase{
            "separator swallows a digit", "VEG1 2 3 4\n", true, Lib({{C::VEG, {2, 3, 4}}}), {}},
        ParameterCase{"VEGETATION is a VEG line", "VEGETATION 1 2 3\n", false, {}, {Message(1, 0)}},
        ParameterCase{"tag alone", "WATER", false, {}, {Message(1, 0)}},
        ParameterCase{"any separator",
                      "WATERx1 2 3\nSOIL\t4 5 6\nCROP:7 8 9\n",
                      true,
                      Lib({{C::WATER, {1, 2, 3}}, {C::SOIL, {4, 5, 6}}, {C::CROP, {7, 8, 9}}}),
                      {}},
        ParameterCase{"tags upper case at the first character only",
                      "Tree 0.1 0.2 0.3\n  VEG 1 2 3\n\tPAVE 1 2 3\nveg 1 2 3\n",
                      true,
                      {},
                      {}},
        ParameterCase{"comments in both places",
                      "// VEG 1 2\nGRASS 0.32 0.54 -27.4 // 1 2\nGRASS 1 2 3//\n",
                      true,
                      Lib({{C::GRASS, {0.32, 0.54, -27.4}}, {C::GRASS, {1, 2, 3}}}),
                      {}},
        ParameterCase{"comment cut before counting", "VEG 1 2 // 3\n", false, {}, {Message(1, 2)}},
        ParameterCase{"number notation of stream extraction",
                      "SOIL 1e-1 +2 -3.5E+1\nWATER .5 -.25 3.\n",
                      true,
                      Lib({{C::SOIL, {0.1, 2, -35}}, {C::WATER, {0.5, -0.25, 3}}}),
                      {}},
        ParameterCase{"line 12 with two numbers",
                      kTwelveLines,
                      false,
                      Lib({{C::PAVE, {0.72, 0.54, -40.2}},
                           {C::BLD, {0.82, 0.34, -55.0}},
                           {C::SOIL, {0.38, 0.56, -27.3}},
                           {C::WATER, {0.50, 0.21, -39.1}}}),
                      {Message(12, 2)}},
        ParameterCase{"300-character lines are one line each",
                      kLongComment + "PAVE" + std::string(300, ' ') + "1 2 3\nPAVE 4 5\n",
                      false,
                      Lib({{C::PAVE, {1, 2, 3}}}),
                      {Message(3, 2)}},
        ParameterCase{"CR LF line ends",
                      "VEG 1 2 3\r\n\r\nBLD 4 5\r\n",
                      false,
                      Lib({{C::VEG, {1, 2, 3}}}),
                      {Message(3, 2)}},
        ParameterCase{"one-character last line without end",
                      "BLD 1 2 3\nX",
                      true,
                      Lib({{C::BLD, {1, 2, 3}}}),
                      {}},
        ParameterCase{"every class in file order",
                      "WATER 8 0 0\nSOIL 7 0 0\nBLD 6 0 0\nPAVE 5 0 0\nCROP 4 0 0\nGRASS 3 0 0\n"
                      "TREE 2 0 0\nVEG 1 0 0\nVEG 1.5 0 0\n",
                      true,
                      Lib({{C::VEG, {1, 0, 0}},
                           {C::VEG, {1.5, 0, 0}},
                           {C::TREE, {2, 0, 0}},
                           {C::GRASS, {3, 0, 0}},
                           {C::CROP, {4, 0, 0}},
                           {C::PAVE, {5, 0, 0}},
                           {C::BLD, {6, 0, 0}},
                           {C::SOIL, {7, 0, 0}},
                           {C::WATER, {8, 0, 0}}}),
                      {}},
        ParameterCase{"empty file", "", true, {}, {}}),
    testing::CaseName());

// A line ends at its first NUL byte for every part of the reader, as it does
// for the number reader.
using testing::Nul;

INSTANTIATE_TEST_SUITE_P(
    NulBytes, ParseParameterTest,
    ::testing::Values(
        ParameterCase{"first byte", Nul("@VEG 1 2 3\n"), true, {}, {}},
        ParameterCase{"inside the tag", Nul("VE@G 1 2 3\n"), true, {}, {}},
        ParameterCase{"as the separator", Nul("VEG@ 1 0 0\n"), false, {}, {Message(1, 0)}},
        ParameterCase{"after the separator", Nul("VEG @1 0 0\n"), false, {}, {Message(1, 0)}},
        ParameterCase{"between numbers", Nul("VEG 1 2@ 3\n"), false, {}, {Message(1, 2)}},
        ParameterCase{
            "inside a number", Nul("VEG 1 2 3@5\n"), true, Lib({{C::VEG, {1, 2, 3}}}), {}},
        ParameterCase{
            "hides a fourth number", Nul("VEG 1 2 3@ 4\n"), true, Lib({{C::VEG, {1, 2, 3}}}), {}},
        ParameterCase{
            "hides a comment mark", Nul("/@/ VEG 1\nVEG 1 2@// 3\n"), false, {}, {Message(2, 2)}},
        ParameterCase{"line numbers go on after it",
                      Nul("@@\nSOIL 1 2 3\n@\nBLD 1 2\n"),
                      false,
                      Lib({{C::SOIL, {1, 2, 3}}}),
                      {Message(4, 2)}}),
    testing::CaseName());

// The reader and the checks walk the same lines: one pass of both gives the
// sets and message of the reader alone and the findings of the checks alone.
TEST(ParameterLinesTest, OnePassGivesTheReaderAndTheChecks) {
  using namespace std::string_literals;
  const std::string cases[] = {
      "",
      "// c\nVEG 1 2 3\nPAVE 1 2 3\nBLD 1 2 3\nWATER 1 2 3\n",
      "\xEF\xBB\xBFVEG 1 2 3 // note\r\nVEG1 2 3 4\nSOIL 1 2\nBLD 1 2 3\n",
      "PAVE 1 2 3\nBLD 1\0 2 3\nX\nTREE\n"s,
      "GRASS 1 2 3\n//PAVE 1 2 3\nPAVE 4 5 6",
  };
  RunSettings settings;
  settings.fractionOf(LandCoverClass::WATER) = 0.1;
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    platform::TestPlatform platform;
    ParameterLibrary alone, both;
    const bool readAlone = ParseParameterFile(text, alone);
    std::vector<checks::Finding> checked, found;
    checks::CheckParameterText("p.prm.txt", text, settings, checked);
    std::string message;
    // Hands its message back through `message`, so the box in `platform.messages` can only be the
    // one from ParseParameterFile above. A second box from this pass would fail the comparison
    // below.
    const bool readBoth =
        checks::ReadParameterText("p.prm.txt", text, settings, both, &message, found);
    EXPECT_EQ(readBoth, readAlone);
    EXPECT_EQ(readBoth ? std::vector<std::string>{} : std::vector<std::string>{message},
              platform.messages);
    for (LandCoverClass c : kAllClasses) {
      // ASSERT, because the loop below indexes both lists by the size of one and must not start
      // when the sizes differ.
      ASSERT_EQ(both.list(c).size(), alone.list(c).size());
      for (size_t i = 0; i < both.list(c).size(); ++i) {
        EXPECT_EQ(both.list(c)[i].a1, alone.list(c)[i].a1);
        EXPECT_EQ(both.list(c)[i].a3, alone.list(c)[i].a3);
      }
    }
    EXPECT_EQ(checks::FormatFindings("t", found, 99), checks::FormatFindings("t", checked, 99));
  }
}

// 2147483649 is 2^31 + 1 and would turn negative in a signed 32-bit count. 5000000000 is beyond
// 2^32 as well, so an unsigned one would show 705032704.
TEST(ParameterCountMessageTest, LineNumbersBeyond32Bits) {
  EXPECT_EQ(ParameterCountMessage(2147483649LL, 2),
            "In consistent parameter num. [line : 2147483649;  Num : 2]");
  EXPECT_EQ(ParameterCountMessage(5000000000LL, 0),
            "In consistent parameter num. [line : 5000000000;  Num : 0]");
}

TEST(ReadParameterFileTest, ReadsTheFileTheSameEveryTime) {
  platform::TestPlatform platform;
  TempFolder dir;
  WriteBytes(dir / "long.prm.txt", "PAVE 0.72 0.54 -40.2\r\nBLD 0.17 0.10 -17.0\r\nVEG 1 2 3\r\n");
  WriteBytes(dir / "short.prm.txt", "BLD 0.44 0.57 -28.9\n");
  // One library serves the three reads. Reading the long file twice must give three sets, not six,
  // and the short file must then leave its single BLD set with no PAVE or VEG from before.
  ParameterLibrary library;
  const ParameterLibrary expected =
      Lib({{C::PAVE, {0.72, 0.54, -40.2}}, {C::BLD, {0.17, 0.10, -17.0}}, {C::VEG, {1, 2, 3}}});
  ASSERT_TRUE(ReadParameterFile(dir / "long.prm.txt", library));
  EXPECT_EQ(library, expected);
  ASSERT_TRUE(ReadParameterFile(dir / "long.prm.txt", library));
  EXPECT_EQ(library, expected);
  ASSERT_TRUE(ReadParameterFile(dir / "short.prm.txt", library));
  EXPECT_EQ(library, Lib({{C::BLD, {0.44, 0.57, -28.9}}}));
  EXPECT_TRUE(platform.messages.empty());
}

TEST(ReadParameterFileTest, UnreadableFileLeavesLibraryEmpty) {
  TempFolder dir;
  WriteBytes(dir / "site.prm.txt", "VEG 1 2 3\n");
  struct Case {
    std::string name;
    std::string path;
    // 0 injects no fault: the first two cases fail through their path alone. With 1 the first read
    // of an existing, well-formed file fails.
    int failNthRead;
  };
  const Case cases[] = {
      {"missing", dir / "missing.prm.txt", 0},
      {"folder", dir.path(), 0},
      {"read error", dir / "site.prm.txt", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew in each round, so that neither the fault nor the captured output of one case
    // reaches the next.
    platform::TestPlatform platform;
    platform.faults.failNthRead = c.failNthRead;
    // Filled beforehand, to show that a failed read also empties the library instead of keeping
    // the old sets.
    ParameterLibrary library = Lib({{C::BLD, {1, 2, 3}}});
    EXPECT_FALSE(ReadParameterFile(c.path, library));
    EXPECT_EQ(library, ParameterLibrary{});
    EXPECT_EQ(platform.standardOutput, "Input parameter file could not opened.\n");
    EXPECT_TRUE(platform.messages.empty());
  }
}

}  // namespace
}  // namespace qsf
