#include "files/forcing_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "files/testing/reader_cases.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/test_platform.h"

namespace qsf {
namespace {

using qsf::testing::TempFolder;
using qsf::testing::WriteBytes;
using Strings = std::vector<std::string>;
using Doubles = std::vector<double>;

constexpr double M = MISSING_VALUE;
const std::string kHeader = "Date,G\n--,W m-2\n";  // one comma: fields 0 and 1

// Trimming goes byte by byte, not by character: a lone 0x81 is removed, while 0x82 stops it even
// though the 0x40 behind it would be trimmed. Carriage return and newline are kept.
TEST(TrimLeadingTest, RemovesOnlyTheFourLeadingBytes) {
  EXPECT_EQ(TrimLeading(" \t\x81\x40@x y "), "x y ");
  EXPECT_EQ(TrimLeading("\x81"), "");
  EXPECT_EQ(TrimLeading("\r1"), "\r1");
  EXPECT_EQ(TrimLeading("\n1"), "\n1");
  EXPECT_EQ(TrimLeading("\x82\x40"), "\x82\x40");
  EXPECT_EQ(TrimLeading(""), "");
}

struct ForcingCase {
  std::string name;
  std::string bytes;
  Strings labels;
  Doubles flux;
};

// Lets GoogleTest print a case by its name instead of dumping its raw bytes.
void PrintTo(const ForcingCase& c, std::ostream* os) { *os << c.name; }

class ParseForcingTest : public ::testing::TestWithParam<ForcingCase> {};

TEST_P(ParseForcingTest, LabelsAndFlux) {
  const ForcingCase& c = GetParam();
  ForcingSeries series;
  ParseForcingFile(c.bytes, series);
  EXPECT_EQ(series.timeLabels, c.labels);
  // This must be an assertion that ends the test, because the loop below indexes both lists by the
  // expected size.
  ASSERT_EQ(series.flux.size(), c.flux.size());
  for (size_t i = 0; i < c.flux.size(); ++i) {
    // Bit for bit: -0 and the missing marker must come through exactly.
    EXPECT_EQ(std::signbit(series.flux[i]), std::signbit(c.flux[i])) << i;
    // Equality alone would accept 0 for -0, which is why the sign is compared as well.
    EXPECT_EQ(series.flux[i], c.flux[i]) << i;
  }
}

const std::string k300 = std::string(290, 'L');  // 290 + ",7.25" + ... = 300 bytes

// The rows worth tracing are those with empty fields. "a," leaves nothing after the label, so the
// loop ends and the missing marker is added. "a, ,9" still has ",9" after trimming, so its second
// field is empty and reads as 0. "12.5" has no comma, so the same text is taken as label and then
// as flux.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseForcingTest,
    ::testing::Values(
        ForcingCase{"basic", kHeader + "2017/01/01 00:00, 312.5\n", {"2017/01/01 00:00"}, {312.5}},
        ForcingCase{"crlf",
                    "Date,G\r\n--,W m-2\r\n2017/01/01 00:00,1.5\r\n2017/01/01 01:00,#N/A\r\n",
                    {"2017/01/01 00:00", "2017/01/01 01:00"},
                    {1.5, M}},
        ForcingCase{"missing marker exact only",
                    kHeader + "a,#N/A\nb,#N/A \nc, #N/A\nd,#n/a\n",
                    {"a", "b", "c", "d"},
                    {M, 0, M, 0}},
        ForcingCase{"300-character row is one row",
                    kHeader + k300 + ",7.25" + std::string(5, ' ') + "\n",
                    {k300},
                    {7.25}},
        ForcingCase{"300-character header line is one line",
                    std::string(150, ',') + std::string(150, 'h') + "\nunits\na,1\n",
                    {"a"},
                    {}},
        ForcingCase{"leading blanks, tabs, ideographic space, at sign",
                    kHeader + " \t\x81\x40@label ,\t\x81\x40 2.5\n",
                    {"label "},
                    {2.5}},
        ForcingCase{"row ending after its label still gets a value",
                    kHeader + "a,\nb, \nc,\t@\r\nd,5\n",
                    {"a", "b", "c", "d"},
                    {M, M, M, 5}},
        ForcingCase{"blank then a third field reads as 0",
                    "h\n--,--,--\na, ,9\nb,,9\n",
                    {"a", "b"},
                    {0, 0}},
        ForcingCase{"single-field row is label and flux",
                    kHeader + "12.5\nabc\n  -3e2 \n",
                    {"12.5", "abc", "-3e2 "},
                    {12.5, 0, -300}},
        ForcingCase{"single field offered once as flux even with more fields allowed",
                    "h\n,,,\n4\na,1\n",
                    {"4", "a"},
                    {4, 1}},
        ForcingCase{"header line 2 without commas: labels only",
                    "Date G\nunits\na,1\nb,2\n",
                    {"a", "b"},
                    {}},
        ForcingCase{
            "fields after the limit are never looked at", kHeader + "a,1,#N/A,x\n", {"a"}, {1}},
        ForcingCase{"atof prefixes",
                    kHeader + "a,1e3x\nb,0x10\nc,-.5 W\nd,inf\ne,-0\nf,,\n",
                    {"a", "b", "c", "d", "e", "f"},
                    {1000, 16, -0.5, std::numeric_limits<double>::infinity(), -0.0, 0}},
        ForcingCase{"lone CR is an ordinary byte", kHeader + "a\rb,1\r2\n", {"a\rb"}, {1}},
        ForcingCase{"double-byte labels pass unchanged",
                    kHeader + "\x93\xfa\x95\x74,1\n",
                    {"\x93\xfa\x95\x74"},
                    {1}},
        ForcingCase{"blank lines and lines of blanks skipped",
                    kHeader + "\n   \n\t\r\n\x81\x40\na,1\n\n",
                    {"a"},
                    {1}},
        ForcingCase{"last row without line end", kHeader + "a,1\nb,2", {"a", "b"}, {1, 2}},
        ForcingCase{"headers only", kHeader, {}, {}},
        ForcingCase{"one header line", "Date,G", {}, {}}, ForcingCase{"empty file", "", {}, {}}),
    testing::CaseName());

// A line ends at its first NUL byte for the label, the missing marker, the
// comma count of header line 2 and the blank-line test alike, as it does for
// the number reader.
using testing::Nul;

// The expected values hold when each '@' given to Nul stands for a NUL byte. The label case shows
// the effect: "2017/01@/01,3" ends at "2017/01", which leaves a row of one field, so the flux is
// the number at its start, 2017.
INSTANTIATE_TEST_SUITE_P(
    NulBytes, ParseForcingTest,
    ::testing::Values(
        ForcingCase{"after the missing marker", Nul(kHeader + "B,#N/A@x\n"), {"B"}, {M}},
        ForcingCase{"inside the marker", Nul(kHeader + "B,#N@/A\n"), {"B"}, {0}},
        ForcingCase{"after the number", Nul(kHeader + "B,2.5@7,9\n"), {"B"}, {2.5}},
        ForcingCase{
            "in the label: a one-field row", Nul(kHeader + "2017/01@/01,3\n"), {"2017/01"}, {2017}},
        ForcingCase{"after the label's comma", Nul(kHeader + "a,@5\n"), {"a"}, {M}},
        ForcingCase{"first byte: a blank line", Nul(kHeader + "@a,1\n b,2\n"), {"b"}, {2}},
        ForcingCase{"after leading blanks", Nul(kHeader + " \t@a,1\nb,2\n"), {"b"}, {2}},
        ForcingCase{
            "hides the commas of header line 2", Nul("Date,G\n--@,W m-2\na,1\n"), {"a"}, {}},
        ForcingCase{"in header line 1 only", Nul("Da@te,G\n--,W m-2\na,1\n"), {"a"}, {1}}),
    testing::CaseName());

// The rows as the grammar states them, line by line: each line up to its
// first NUL, its leading blanks dropped, then cut at its first comma and
// the rest at its next one.
std::vector<ForcingRow> RowsAsStated(std::string_view bytes) {
  TextLines lines(SkipByteOrderMark(bytes));
  std::string_view line;
  std::vector<ForcingRow> rows;
  for (std::int64_t number = 1; lines.Next(line); ++number) {
    if (number <= 2) continue;
    line = TrimLeading(UpToNul(line));
    if (line.empty()) continue;
    ForcingRow row{number, line.substr(0, line.find(',')), line};
    if (line.find(',') != std::string_view::npos) {
      const std::string_view rest = TrimLeading(line.substr(line.find(',') + 1));
      row.flux = rest.empty() ? std::nullopt
                              : std::optional<std::string_view>(rest.substr(0, rest.find(',')));
    }
    rows.push_back(row);
  }
  return rows;
}

// Files of the bytes the grammar turns on, lines of every length around
// the eight-byte steps of the search, against the grammar as stated: the
// same rows, fields and line numbers, and CountRows counts them.
TEST(ForcingRowsTest, CutsEveryLineAsTheGrammarStates) {
  const std::string alphabet = std::string(
                                   ",,,\n\n\r  \t\x81\x40"
                                   "a1.-#") +
                               '\0';
  std::uint64_t state = 7;
  auto next = [&state](std::uint64_t n) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return (state >> 33) % n;
  };
  for (int file = 0; file < 4000; ++file) {
    std::string bytes = file % 7 == 0 ? "\xEF\xBB\xBF"
                                        "d,q\n--,W\n"
                                      : "d,q\r\n--,W\r\n";
    // Now and then a file long enough for the counts' sums to carry over.
    const int lines = static_cast<int>(file % 50 == 0 ? next(600) : next(6));
    for (int l = 0; l < lines; ++l) {
      const std::uint64_t length = next(3) == 0 ? next(next(2) == 0 ? 100 : 40) : next(12);
      for (std::uint64_t i = 0; i < length; ++i) {
        // A NUL in one file of four, so that both ways of cutting are seen.
        char c = alphabet[next(alphabet.size())];
        if (c == '\0' && file % 4 != 0) c = 'x';
        // In one file of three lines start as rows do, so that they are
        // counted as the lines they are.
        if (i == 0 && file % 3 == 1) c = next(2) == 0 ? '2' : ',';
        bytes += c;
      }
      if (next(4) != 0) bytes += next(2) == 0 ? "\n" : "\r\n";
    }
    SCOPED_TRACE(::testing::PrintToString(bytes));
    const std::vector<ForcingRow> want = RowsAsStated(bytes);
    ForcingRows rows(bytes);
    EXPECT_EQ(rows.CountRows(), want.size());
    ForcingRow row;
    size_t i = 0;
    for (; rows.Next(row); ++i) {
      ASSERT_LT(i, want.size());
      EXPECT_EQ(row.line, want[i].line) << i;
      EXPECT_EQ(row.label, want[i].label) << i;
      EXPECT_EQ(row.flux, want[i].flux) << i;
    }
    EXPECT_EQ(i, want.size());
    EXPECT_FALSE(rows.Next(row));
  }
}

// Thousands of lines of one length, each length from 1 to 100 bytes: lines
// whose length divides 16 put all their line ends in one place of every
// 16 bytes the count takes at a time, and lines past 64 bytes are counted
// the other way.
TEST(ForcingRowsTest, CountsLongRunsOfLinesOfOneLength) {
  for (size_t length = 1; length <= 100; ++length) {
    SCOPED_TRACE(length);
    std::string line(length - 1, 'a');
    line += '\n';
    std::string bytes = kHeader;
    for (int i = 0; i < 5000; ++i) bytes += line;
    EXPECT_EQ(ForcingRows(bytes).CountRows(), length == 1 ? 0u : 5000u);
    bytes += "b";  // a last line without its line end
    EXPECT_EQ(ForcingRows(bytes).CountRows(), length == 1 ? 1u : 5001u);
  }
}

// Memory follows the rows that hold data: blank lines reserve nothing.
TEST(ParseForcingTest, BlankLinesReserveNoRows) {
  // About 300,000 blank lines surround one data row. Reserving by line count would give capacities
  // of that size; the bound of 16 leaves the library room to round up from 1.
  ForcingSeries series;
  ParseForcingFile(
      kHeader + std::string(200000, '\n') + "  \n\t\r\na,1\n" + std::string(100000, '\n'), series);
  EXPECT_EQ(series.timeLabels, Strings{"a"});
  EXPECT_EQ(series.flux, Doubles{1});
  EXPECT_LE(series.timeLabels.capacity(), 16u);
  EXPECT_LE(series.flux.capacity(), 16u);
}

// A reader of one file after another hands each series' room to the next
// (--sites): the next series is the file's alone, whatever the spare held
// (labels of another length, more rows, no flux column), and the spare is
// left empty.
TEST(ParseForcingTest, ASpareSeriesLendsItsRoomAndNothingElse) {
  const std::string files[] = {
      kHeader + "2017/01/01 00:30,1\n2017/01/01 01:00,2\n2017/01/01 01:30,3\n",
      kHeader + "a,7\nbb,#N/A\n",
      "Date G\nunits\nx,1\n",
      kHeader + "2017/01/01 00:30,-0\n",
  };
  ForcingSeries spare;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& bytes : files) {
      SCOPED_TRACE(bytes);
      ForcingSeries alone, read;
      ParseForcingFile(bytes, alone);
      const size_t room = spare.flux.capacity();
      ForcingRows rows(bytes);
      ParseForcingRows(
          rows, read, [](const ForcingRow&, double*) { return false; }, &spare);
      EXPECT_EQ(read.timeLabels, alone.timeLabels);
      ASSERT_EQ(read.flux.size(), alone.flux.size());
      for (size_t i = 0; i < read.flux.size(); ++i) {
        EXPECT_EQ(std::signbit(read.flux[i]), std::signbit(alone.flux[i])) << i;
        EXPECT_EQ(read.flux[i], alone.flux[i]) << i;
      }
      EXPECT_GE(read.flux.capacity(), room);
      EXPECT_TRUE(spare.timeLabels.empty() && spare.flux.empty());
      spare = std::move(read);
    }
  }
}

TEST(ReadForcingFileTest, ReadsTheFileAndAppends) {
  // The recorder is in place before the read, so the two checks at the end show that a successful
  // read prints nothing.
  platform::TestPlatform platform;
  TempFolder dir;
  WriteBytes(dir / "in.csv",
             "Date,G\r\n--,W m-2\r\n2017/01/01 00:00, 312.5\r\n2017/01/01 00:30,#N/A\r\n");
  ForcingSeries series;
  ASSERT_TRUE(ReadForcingFile(dir / "in.csv", series));
  EXPECT_EQ(series.timeLabels, (Strings{"2017/01/01 00:00", "2017/01/01 00:30"}));
  EXPECT_EQ(series.flux, (Doubles{312.5, M}));
  EXPECT_TRUE(platform.standardOutput.empty());
  EXPECT_TRUE(platform.messages.empty());
}

// A file that cannot be opened, or read once opened, leaves the series as
// it was and says so on standard output only.
TEST(ReadForcingFileTest, UnreadableFile) {
  // The file written here is well formed, so the "read error" case can fail only through the
  // injected fault, not through its content.
  TempFolder dir;
  WriteBytes(dir / "in.csv", kHeader + "a,1\n");
  struct Case {
    std::string name;
    std::string path;
    // 1 makes the first read fail; the cases with 0 fail because of their path.
    int failNthRead;
  };
  const Case cases[] = {
      {"missing", dir / "missing.csv", 0},
      {"folder", dir.path(), 0},
      {"read error", dir / "in.csv", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh platform for each case starts with empty output. The message is compared exactly, so
    // text left from an earlier case would break the comparison.
    platform::TestPlatform platform;
    platform.faults.failNthRead = c.failNthRead;
    ForcingSeries series;
    // Values put in beforehand show that a failed read neither clears the series nor appends to
    // it.
    series.timeLabels = {"kept"};
    series.flux = {1.5};
    EXPECT_FALSE(ReadForcingFile(c.path, series));
    EXPECT_EQ(platform.standardOutput, "Input file could not opened.\n");
    EXPECT_TRUE(platform.messages.empty());
    EXPECT_EQ(series.timeLabels, Strings{"kept"});
    EXPECT_EQ(series.flux, Doubles{1.5});
  }
}

}  // namespace
}  // namespace qsf
