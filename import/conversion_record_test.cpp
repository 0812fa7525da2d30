// The importer's bytes and messages on a table of awkward inputs, against
// a record of what it gave (import/testdata/conversions.txt). The fast
// paths through the rows must leave every output, count, warning and
// refusal as it was; a change that means to alter one regenerates the
// record (QSF_WRITE_RECORD=1) and shows the difference in review.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "files/time_label.h"
#include "import/import.h"

namespace qsf::import {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// One conversion to be recorded. `name` heads its text in the record and labels a failure. `bytes`
// may hold NUL bytes and line ends of every kind, so the cases with a NUL are built from literals
// that carry their length.
struct Case {
  std::string name, bytes;
  Options options;
};

// "YYYYMMDDHHMM" of a moment.
std::string Stamp12(std::int64_t minutes) {
  // The label has the form "YYYY/MM/DD HH:MM", so the five cuts step over its separators:
  // "2019/01/01 00:30" gives "201901010030".
  const std::string l = FormatTimeLabel(minutes);
  return l.substr(0, 4) + l.substr(5, 2) + l.substr(8, 2) + l.substr(11, 2) + l.substr(14, 2);
}

// A network file of `rows` half-hours from 2019-01-01 00:00: NETRAD and
// G_F_MDS among other columns; `field(k, column)` may replace a value
// ("" keeps the usual one), `line(k, text)` the whole line.
template <class Field, class Line>
std::string Network(int rows, Field field, Line line, const char* eol = "\n") {
  // The six columns after the stamps are the values c = 0 to 5, so c == 1 is NETRAD and c == 3 is
  // G_F_MDS. The cases below pick their column by that number, and a column added in the middle
  // would shift them.
  std::string text = "TIMESTAMP_START,TIMESTAMP_END,TA_F,NETRAD,SW_IN_F,G_F_MDS,LE_F_MDS,H_F_MDS";
  text += eol;
  std::int64_t t = 0;
  MinutesOf(2019, 1, 1, 0, 0, &t);
  for (int k = 0; k < rows; ++k, t += 30) {
    std::string row = Stamp12(t) + "," + Stamp12(t + 30);
    for (int c = 0; c < 6; ++c) {
      // The usual value depends on k and c alone, so each run builds the same bytes, as the record
      // needs. Row 5, column 1 gives (185 + 11) % 900 - 300 = -104 and (35 + 1) % 1000 = 36,
      // written "-104.36".
      std::string v = field(k, c);
      if (v.empty())
        v = std::to_string((k * 37 + c * 11) % 900 - 300) + "." +
            std::to_string((k * 7 + c) % 1000);
      row += "," + v;
    }
    // The line end is added after `line` has had its say, so a replaced line ends like its
    // neighbours and an empty replacement leaves a blank line.
    text += line(k, row) + eol;
  }
  return text;
}

std::string Plain(int rows, const char* eol = "\n") {
  return Network(
      rows, [](int, int) { return std::string(); }, [](int, const std::string& s) { return s; },
      eol);
}

// The NETRAD (column 1 of the values) of row `at` replaced by `text`.
std::string NetradAt(int rows, int at, const std::string& text) {
  return Network(
      rows, [&](int k, int c) { return k == at && c == 1 ? text : std::string(); },
      [](int, const std::string& s) { return s; });
}

std::string LineAt(int rows, int at, const std::string& text) {
  return Network(
      rows, [](int, int) { return std::string(); },
      [&](int k, const std::string& s) { return k == at ? text : s; });
}

// The two time stamps of row `at` (its first 25 bytes) replaced by `stamps`.
std::string StampsAt(int rows, int at, const std::string& stamps) {
  // The 25 bytes are two stamps of 12 and the comma between them. What is kept starts with the
  // comma before the first value, so `stamps` must not end in one.
  return Network(
      rows, [](int, int) { return std::string(); },
      [&](int k, const std::string& s) { return k == at ? stamps + s.substr(25) : s; });
}

// The table that the record follows case by case. The record is read in this order and without
// looking up names, so a case added, removed or moved puts every later one out of step until the
// record is written again.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  Options g;
  g.g = "auto";
  // A case given no options runs with the defaults. Most pass `g`, which asks for the G column by
  // its usual names.
  auto add = [&](std::string name, std::string bytes, Options o = {}) {
    cases.push_back({std::move(name), std::move(bytes), std::move(o)});
  };
  for (const LayoutInfo& info : kLayouts) {
    Options o = g;
    o.layout = info.layout;
    if (info.layout == Layout::kDelimited) {
      o.separator = ';';
      o.timeColumn = "Date";
      o.flux = "Q";
      // With "auto" a header that has none of the usual G names is refused, so the layouts without
      // such a column ask for no G at all.
      o.g.clear();
    }
    if (info.layout == Layout::kToa5) o.g.clear();
    if (info.layout == Layout::kToa5) o.flux = "Rn";
    add(std::string(info.option) + " sample", std::string(info.sample), o);
    std::string crlf;
    for (char c : info.sample) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    add(std::string(info.option) + " sample CR LF", crlf, o);
    std::string cut(info.sample);
    // Drops the final line end, so the last row reaches the importer through LineSplitter::Finish
    // and not through Feed.
    cut.pop_back();
    add(std::string(info.option) + " sample without its last line end", cut, o);
  }
  add("a day", Plain(48), g);
  // Fields of every width, so separators and quotes fall at every place
  // of the eight- and sixteen-byte steps the rows are read in.
  add("fields of every width",
      Network(
          96,
          [](int k, int c) {
            // Widths run from 1 to 25. Row 1, column 2 has (5 + 6) % 25 + 1 = 12 digits of '3',
            // and as 1 % 4 == 1 it gets a minus: "-333333333333".
            const int width = (k * 5 + c * 3) % 25 + 1;
            std::string v(width, '0' + (k + c) % 10);
            if (width > 3 && k % 3 == 0) v[width / 2] = '.';
            if (k % 4 == 1) v = "-" + v;
            return v;
          },
          [](int, const std::string& s) { return s; }),
      g);
  add("a quoted field in every place",
      Network(
          96,
          [](int k, int c) {
            // The quoted column moves on with each row. There are six value columns but the cycle
            // is seven long, so the rows with k % 7 == 6 have no quote and take the fast path
            // between quoted ones.
            return c == k % 7 ? "\"" + std::to_string(k) + "." + std::to_string(c) + "\""
                              : std::string();
          },
          [](int, const std::string& s) { return s; }),
      g);
  add("a day CR LF", Plain(48, "\r\n"), g);
  add("a day CR alone", Plain(48, "\r"), g);
  add("two days without G", Plain(96));
  add("five days", Plain(240), g);
  std::string mixed = Plain(48);
  // One LF past byte 200 becomes CR LF. Both kinds are then counted above zero, which is what
  // brings the warning on mixed line ends.
  mixed.replace(mixed.find('\n', 200), 1, "\r\n");
  add("mixed line ends", mixed, g);
  // Values: every marker and shape a field comes in.
  for (const char* v : {"-9999",
                        "-9999.0",
                        "-9999.9",
                        "#N/A",
                        "NAN",
                        "NaN",
                        "nan",
                        "",
                        " ",
                        "abc",
                        "1e5",
                        "+5",
                        "-0",
                        "0",
                        " 5 ",
                        "5.",
                        ".5",
                        "-.5",
                        "--5",
                        "+-5",
                        "5e",
                        "0x10",
                        "inf",
                        "-inf",
                        "1e400",
                        "12345678901234567890",
                        "1234567890.123456789",
                        "0.1234567890123456789",
                        "\"7.25\"",
                        "\" 7.25 \"",
                        "\"\"",
                        "7.25\t",
                        "\t-3",
                        "1.5.5",
                        "00012.500",
                        "-9999.00",
                        "9999",
                        "1E-3",
                        "\v4",
                        "4\f"}) {
    add(std::string("NETRAD '") + v + "'", NetradAt(48, 5, v), g);
  }
  Options marker = g;
  // The first two markers match a field by its text. "0.0" matches by value, so the fields "0" and
  // "-0.000" in the rows below count as missing too.
  marker.missing = {"-6999", "BAD", "0.0"};
  add("--missing markers",
      Network(
          48,
          [](int k, int c) {
            if (c != 1) return std::string();
            return std::string(k == 3   ? "-6999"
                               : k == 4 ? "BAD"
                               : k == 5 ? "0"
                               : k == 6 ? "-0.000"
                                        : "");
          },
          [](int, const std::string& s) { return s; }),
      marker);
  add("most NETRAD missing",
      Network(
          48,
          [](int k, int c) { return c == 1 && k % 3 != 0 ? std::string("-9999") : std::string(); },
          [](int, const std::string& s) { return s; }),
      g);
  add("all NETRAD missing",
      Network(
          48, [](int, int c) { return c == 1 ? std::string("-9999") : std::string(); },
          [](int, const std::string& s) { return s; }),
      g);
  // Rows left out, doubled, reordered.
  {
    std::string s = Plain(96);
    // `a` ends one row, `b` the next, and `c` a row at least 300 bytes on. The gap leaves out
    // everything after `a` up to and including `c`; the row between `a` and `b` is the one doubled
    // or moved below.
    const size_t a = s.find('\n', 2000), b = s.find('\n', a + 1), c = s.find('\n', b + 300);
    add("a gap", s.substr(0, a + 1) + s.substr(c + 1), g);
    const std::string row = s.substr(a + 1, b - a);
    add("a duplicate stamp", s.substr(0, b + 1) + row + s.substr(b + 1), g);
    add("time going backwards", s.substr(0, a + 1) + s.substr(b + 1, c - b) + row + s.substr(c + 1),
        g);
  }
  // Row 2 ends at 2019-01-01 01:30 and this one at 2021-01-01 00:30, an hour short of 731 days.
  // That is past the longest gap allowed, and the refusal gives it as 730 whole days.
  add("a gap of years", StampsAt(4, 3, "202101010000,202101010030"), g);
  // Time stamps that are not what they seem.
  for (const char* stamp :
       {"201901010130,201901010200", "201901010100,201901010200", "201902290000,201902290030",
        "201913010000,201913010030", "201901012400,201901020030", "201901010000,201901012400",
        "2019010100,2019010101", "20190101010x,201901010130", "\"201901010100\",\"201901010130\"",
        " 201901010100 , 201901010130 ", "201901010100,201901010145", "-20190101010,201901010130",
        "201901010100,+20190101013"}) {
    // Row 2 would be 01:00 to 01:30. Some stamps are sound in themselves and clash only with a
    // neighbour: 01:30 to 02:00 passes here, and row 3 is then refused as a duplicate.
    add(std::string("stamps '") + stamp + "'", StampsAt(6, 2, stamp), g);
  }
  // An hour is an allowed step, so the first row sets it and the second, of 30 min, is refused as
  // a mixed step. The 45 min of the next case is refused on the first row itself.
  add("first step of 60 min", StampsAt(3, 0, "201901010000,201901010100"), g);
  add("first step of 45 min", StampsAt(3, 0, "201901010000,201901010045"), g);
  // Fields: too few, too many, quoted, with separators inside quotes.
  add("a line cut short", LineAt(48, 7, "201901010330,201901010400,1,2"), g);
  add("too many fields", LineAt(48, 7, "201901010330,201901010400,1,2,3,4,5,6,7"), g);
  add("a decimal comma", LineAt(48, 7, "201901010330,201901010400,1,2,5,3,4,5,6"), g);
  add("a quoted comma", LineAt(48, 7, "201901010330,201901010400,\"1,5\",2,3,4,5,6"), g);
  add("a quoted flux with a comma", LineAt(48, 7, "201901010330,201901010400,1,\"2,5\",3,4,5,6"),
      g);
  // The quote is never closed and runs to the end of the line, so the line counts four fields and
  // is refused as cut short.
  add("an open quote", LineAt(48, 7, "201901010330,201901010400,1,\"2,3,4,5,6"), g);
  add("a doubled quote", LineAt(48, 7, "201901010330,201901010400,1,\"2\"\"\",3,4,5,6"), g);
  add("a quote inside a field", LineAt(48, 7, "201901010330,201901010400,1,2\"x\",3,4,5,6"), g);
  add("a quote after the last needed field",
      LineAt(48, 7, "201901010330,201901010400,1,2,3,4,\"5,5\",6"), g);
  add("blanks around fields",
      LineAt(48, 7, " 201901010330 , 201901010400 , 1 , 2 , 3 , 4 , 5 , 6 "), g);
  add("tabs around a quoted field", LineAt(48, 7, "201901010330,201901010400,1,\t\"2\"\t,3,4,5,6"),
      g);
  add("a blank line", LineAt(48, 7, ""), g);
  add("a line of blanks", LineAt(48, 7, " \t "), g);
  add("a comment line", LineAt(48, 7, "# a note"), g);
  add("a comment after blanks", LineAt(48, 7, "  # a note"), g);
  // The literals that hold a NUL carry the sv suffix, since a plain one would end at that byte. An
  // octal escape takes at most three digits, so "\0003" is a NUL and then the digit 3.
  add("a NUL byte in NETRAD",
      LineAt(48, 7, std::string("201901010330,201901010400,1,2\0003,3,4,5,6"sv)), g);
  // The NUL stands in for one digit: the stamp is still 12 bytes long and gets past the check of
  // its length, so the check of its digits has to refuse it.
  add("a NUL byte in a stamp",
      LineAt(48, 7, std::string("201901010330,2019010104\0000,1,2,3,4,5,6"sv)), g);
  add("a NUL byte past the needed fields",
      LineAt(48, 7, std::string("201901010330,201901010400,1,2,3,4,5\000,6"sv)), g);
  // The line is longer than the largest piece fed below, so it has to be carried over many pieces
  // before its end is seen.
  add("a very long line",
      LineAt(48, 7, "201901010330,201901010400,1,2,3,4,5," + std::string(100000, '6')), g);
  add("a very long field of blanks",
      LineAt(48, 7, "201901010330,201901010400,1,2" + std::string(5000, ' ') + ",3,4,5,6"), g);
  add("a very long line of commas",
      LineAt(48, 7, "201901010330,201901010400,1,2,3,4,5,6" + std::string(3000, ',')), g);
  add("a long NETRAD", NetradAt(48, 7, std::string(300, '1')), g);
  add("the last line without its end", Plain(48).substr(0, Plain(48).size() - 1), g);
  // A lone CR ends a line, so this row becomes two, and the first has four fields: too few.
  add("a CR inside a line", LineAt(48, 7, "201901010330,201901010400,1,2\r,3,4,5,6"), g);
  add("a byte-order mark", "\xEF\xBB\xBF" + Plain(48), g);
  add("UTF-16", std::string("T\0I\0M\0E\0"sv), g);
  add("header only", "TIMESTAMP_START,TIMESTAMP_END,NETRAD\n", g);
  add("empty", "", g);
  Options hourly = g;
  hourly.stepOut = 60;
  add("averaged to hours", Plain(100), hourly);
  Options cover = hourly;
  cover.minCoverage = 0.5;
  // Row 9 is the second half of the hour that ends at 05:00. The one row left covers 1 of 2, which
  // just meets the 0.5 asked for, so that hour is the value of row 8.
  add("averaged with missing rows", NetradAt(100, 9, "-9999"), cover);
  Options ys = g;
  ys.yearStart = "2018/12/31";
  add("a year start before the rows", Plain(48), ys);
  // The first 48 rows end at or before 2019/01/02 00:00, ahead of the first step written, so they
  // are counted as left out.
  ys.yearStart = "2019/01/02";
  add("a year start inside the rows", Plain(96), ys);
  Options flux = g;
  flux.flux = "SW_IN_F";
  flux.g = "H_F_MDS";
  add("other columns named", Plain(48), flux);
  flux.flux = "NOPE";
  add("a column not there", Plain(48), flux);
  // The flux column is looked for before G, so the doubled NETRAD is what gets refused, although
  // this header has no G column either.
  add("a column named twice",
      "TIMESTAMP_START,TIMESTAMP_END,NETRAD,NETRAD\n201901010000,201901010030,1,2\n", g);
  add("AmeriFlux with comments", "# site\n# more\n" + Plain(48), g);
  return cases;
}

// Everything the importer tells of one conversion: of the whole bytes at
// once (`size` 0), or of them fed in pieces of `size` bytes.
std::string Record(const Case& c, size_t size = 0) {
  std::string out;
  Summary s;
  Error e;
  const bool ok = size == 0 ? Convert(c.bytes, c.options, &out, &s, &e)
                            : ConvertStream(
                                  [&](const PieceSink& take) {
                                    // Each call starts again from the first byte: the importer
                                    // reads the source a second time where the step has to be
                                    // learned from the stamps.
                                    for (size_t p = 0; p < c.bytes.size(); p += size) {
                                      if (!take(std::string_view(c.bytes).substr(p, size)))
                                        return false;
                                    }
                                    return true;
                                  },
                                  c.options,
                                  [&](std::string_view piece) {
                                    out += piece;
                                    return true;
                                  },
                                  &s, &e);
  std::string text = "== " + c.name + "\n";
  if (ok) {
    text += out;
  } else {
    text += "refused: line " + std::to_string(e.line) + " column '" + e.column + "' " +
            (e.readFailed ? "(read failed) " : "") + e.text + "\n";
  }
  // The summary and warnings are recorded for a refusal too, so what was counted up to the refused
  // line is held fast as well.
  text += FormatSummary(s);
  for (const std::string& w : s.warnings) text += "warning: " + w + "\n";
  text += "rows read " + std::to_string(s.rowsRead) + ", unit '" + s.fluxUnit + "', offset '" +
          s.utcOffset + "'\n";
  return text;
}

fs::path RecordPath() {
  // Without the variable the path is taken from the working directory, so the test then has to run
  // from the top of the sources.
  const char* dir = std::getenv("QSF_SOURCE_DIR");
  return (dir ? fs::path(dir) : fs::path(".")) / "import/testdata/conversions.txt";
}

// The record holds each case's text after a line "<<< N" giving its length,
// so NUL bytes and CRs in messages come back as they were.
TEST(ImportRecord, EveryCaseAsRecorded) {
  const std::vector<Case> cases = Cases();
  // With the variable set the record is written first and then read back and compared like any
  // other, so a writing run also checks the streamed pieces against it.
  if (std::getenv("QSF_WRITE_RECORD") != nullptr) {
    std::ofstream file(RecordPath(), std::ios::binary);
    for (const Case& c : cases) {
      const std::string r = Record(c);
      file << "<<< " << r.size() << "\n" << r;
    }
    ASSERT_TRUE(file.good());
  }
  std::ifstream file(RecordPath(), std::ios::binary);
  ASSERT_TRUE(file.good()) << RecordPath();
  std::stringstream all;
  all << file.rdbuf();
  const std::string record = all.str();
  size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(record.compare(at, 4, "<<< ") == 0) << "the record ends or is out of step";
    const size_t eol = record.find('\n', at);
    // The length stands between the four bytes "<<< " and the line end. It alone says where the
    // case's text stops, since that text has line ends of its own.
    const size_t size = std::stoul(record.substr(at + 4, eol - at - 4));
    const std::string expected = record.substr(eol + 1, size);
    at = eol + 1 + size;
    EXPECT_EQ(Record(c), expected);
    // Pieces of at least 4 bytes: the first is where a byte-order mark or
    // UTF-16 is looked for.
    for (size_t piece : {5, 64, 4096}) {
      EXPECT_EQ(Record(c, piece), expected) << "in pieces of " << piece;
    }
  }
  EXPECT_EQ(at, record.size()) << "the record holds cases the table has not";
}

}  // namespace
}  // namespace qsf::import
