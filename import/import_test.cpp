/*
 * Checks the importer end to end by building source files in memory, converting them and comparing
 * the text, the summary or the error that comes back. For whole months the path runs from Load
 * through a writer for one layout (Network or Toa5) and the local Convert helper to a comparison
 * with Expected, which is rebuilt from the same loaded bytes. Refused sources are tables of
 * Refusal run by ExpectRefused, and the remaining rules are tried on short literal sources whose
 * results can be worked out by hand. The loaded months are shared by the tests and not changed.
 * The bundled data, the docs and the README are found through SourceDir.
 */
#include "import/import.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/qsf.h"
#include "files/forcing_file.h"
#include "files/time_label.h"
#include "platform/testing/temp_folder.h"

namespace qsf::import {
namespace {

namespace fs = std::filesystem;

// Without QSF_SOURCE_DIR the paths are relative to the working directory, so the tests then have
// to be started in the source root to find examples, import/testdata, docs and README.md.
fs::path SourceDir() {
  const char* dir = std::getenv("QSF_SOURCE_DIR");
  return dir ? fs::path(dir) : fs::path(".");
}

// One row of a bundled month: end label, Q*, G, as text.
struct Measured {
  // The values stay text so that they can be written into a source and looked for in the output
  // unchanged, with no number formatting in between.
  std::string label, q, g;
  // The label as minutes, the form in which FormatTimeLabel takes it back and in which a step's
  // start is simply end - 30.
  std::int64_t end = 0;
};

// The file's whole text, header lines included, is kept beside the rows: the rows feed the layout
// writers, the text feeds Expected and the delimited import.
struct Month {
  std::string path, text;
  std::vector<Measured> rows;
};

// Splits the text at line feeds and cuts each data row at its first two commas. The last line must
// end in a line feed too, because the position moves on from the one that was found.
Month Load(const fs::path& path) {
  Month m;
  m.path = path.string();
  m.text = qsf::testing::ReadBytes(m.path);
  size_t pos = 0;
  int line = 0;
  while (pos < m.text.size()) {
    size_t end = m.text.find('\n', pos);
    const std::string row = m.text.substr(pos, end - pos);
    pos = end + 1;
    // The first two lines hold the names and the units; the data begin on the third.
    if (++line <= 2) continue;
    // Three fields are taken for granted: whatever follows the second comma goes into g.
    const size_t a = row.find(','), b = row.find(',', a + 1);
    Measured r{row.substr(0, a), row.substr(a + 1, b - a - 1), row.substr(b + 1)};
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so cannot be
    // used in a function that returns a Month.
    EXPECT_TRUE(ParseTimeLabel(r.label, &r.end)) << r.label;
    m.rows.push_back(r);
  }
  return m;
}

// A function-local static reads the file at the first call and keeps it for the later ones, so a
// test that never asks for the month does not load it.
const Month& AtNeu() {
  static const Month m = Load(SourceDir() / "examples/meadow-at-neu/at-neu-2010-07.csv");
  return m;
}
const Month& DeTha() {
  static const Month m = Load(SourceDir() / "import/testdata/de-tha-2014-06.csv");
  return m;
}

// Keeps the digits and drops the separators at positions 4, 7, 10 and 13: 2010/07/01 00:30 becomes
// 201007010030.
std::string Stamp12(std::int64_t minutes) {
  const std::string l = FormatTimeLabel(minutes);  // YYYY/MM/DD HH:MM
  return l.substr(0, 4) + l.substr(5, 2) + l.substr(8, 2) + l.substr(11, 2) + l.substr(14, 2);
}

// Only the two slashes change and the blank before the time stays: 2014/06/01 00:30 becomes
// 2014-06-01 00:30:00, the shape a TOA5 file holds between quotes.
std::string Iso(std::int64_t minutes) {
  std::string l = FormatTimeLabel(minutes);
  l[4] = l[7] = '-';
  return l + ":00";
}

// The month in a flux-network layout: 40 columns, NETRAD and G among them.
std::string Network(const Month& m, bool base, const std::string& eol = "\n") {
  std::string text;
  // These comment lines are what DetectLayout tells the two flux-network layouts apart by, so
  // `base` decides the detected layout as well as the column names.
  if (base) text += "# Site: XX-Xxx" + eol + "# Version: 1-5" + eol;
  std::vector<std::string> names = {"TIMESTAMP_START", "TIMESTAMP_END"};
  // The filler puts the flux in field 23 and G in field 34, so an importer that went by position
  // instead of by the header's names would fail.
  for (int i = 0; i < 20; ++i) names.push_back("TA_F_" + std::to_string(i));
  names.push_back(base ? "NETRAD_1_1_1" : "NETRAD");
  for (int i = 0; i < 10; ++i) names.push_back("SW_IN_" + std::to_string(i));
  names.push_back(base ? "G_1_1_1" : "G_F_MDS");
  for (int i = 0; i < 6; ++i) names.push_back("LE_" + std::to_string(i));
  for (size_t i = 0; i < names.size(); ++i) text += (i ? "," : "") + names[i];
  text += eol;
  for (const Measured& r : m.rows) {
    // The start is taken as 30 minutes before the end, so the helper fits half-hourly months only.
    text += Stamp12(r.end - 30) + "," + Stamp12(r.end);
    // Missing marks in columns that are not imported must not be counted; the round trip relies on
    // this when it expects fluxMissing to be empty.
    for (int i = 0; i < 20; ++i) text += ",-9999";
    text += "," + r.q;
    for (int i = 0; i < 10; ++i) text += ",12.25";
    text += "," + r.g;
    for (int i = 0; i < 6; ++i) text += ",-9999";
    text += eol;
  }
  return text;
}

// Rows carry the end stamp only, so the step has to come from the rows themselves. Rn_Avg is not
// one of the default flux names, which is why callers have to name the columns.
std::string Toa5(const Month& m) {
  std::string text =
      "\"TOA5\",\"Tharandt\",\"CR3000\",\"1234\",\"CR3000.Std.31\",\"CPU:flux.CR3\",\"5678\","
      "\"Flux\"\n\"TIMESTAMP\",\"RECORD\",\"Rn_Avg\",\"G_Avg\"\n\"TS\",\"RN\",\"W/m^2\",\"W/m^2\"\n"
      "\"\",\"\",\"Avg\",\"Avg\"\n";
  std::int64_t record = 0;
  for (const Measured& r : m.rows) {
    text += "\"" + Iso(r.end) + "\"," + std::to_string(record++) + "," + r.q + "," + r.g + "\n";
  }
  return text;
}

// What importing a whole month must give: the bundled file, row for row.
std::string Expected(const Month& m, const std::string& flux, const std::string& g) {
  // The inner find gives the first line feed and the outer one the second, so the text after it
  // starts at the first data row. Only the two header lines are new; the rows are the bundled
  // bytes, and the import has to reproduce labels and numbers character for character.
  return "Date (end of each step; the source file's own time zone)," + flux + "," + g +
         "\n--,W m-2,W m-2\n" + m.text.substr(m.text.find('\n', m.text.find('\n') + 1) + 1);
}

// Without a precision, to_chars writes the shortest text that reads back as the same double, so an
// expected mean can be computed here, not typed. It adds no terminating zero, hence the string is
// built up to r.ptr.
std::string Shortest(double value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// The helper for sources that must convert. A failure is reported with its line and text but does
// not stop the test, and the caller then gets whatever `out` holds. Summary and Error are new for
// each call, so nothing is carried over from an earlier import.
std::string Convert(const std::string& bytes, const Options& o, Summary* s = nullptr,
                    Error* e = nullptr) {
  std::string out;
  Summary summary;
  Error error;
  // The qualified name picks the importer's own function; plain Convert would find this helper in
  // the unnamed namespace first.
  EXPECT_TRUE(import::Convert(bytes, o, &out, &summary, &error))
      << error.line << ": " << error.text;
  if (s) *s = summary;
  if (e) *e = error;
  return out;
}

// A source refused: the line, column and a part of the text of the error,
// and no output.
struct Refusal {
  // The `line` and `column` are compared exactly, with 0 and an empty string for a refusal of the
  // file as a whole, while `error` only has to occur somewhere in the message.
  const char* what;
  std::string text;
  Options options;
  std::int64_t line;
  std::string column, error;
};

// Taking the array by reference lets the compiler deduce the number of cases, so a case added to a
// table is run without a count to update.
template <size_t N>
void ExpectRefused(const Refusal (&cases)[N]) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    // The string starts out filled so that the check below shows Convert emptying it on failure;
    // an empty one would pass even if it were left untouched.
    std::string out = "left over";
    Summary s;
    Error e;
    EXPECT_FALSE(import::Convert(c.text, c.options, &out, &s, &e));
    EXPECT_EQ(out, "");
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(e.column, c.column);
    EXPECT_NE(e.text.find(c.error), std::string::npos) << e.text;
  }
}

// The two months written back into each layout import as the bundled files.
TEST(Import, BundledMonthsRoundTripThroughEveryLayout) {
  for (const Month* m : {&AtNeu(), &DeTha()}) {
    SCOPED_TRACE(m->path);
    // Guards against a comparison of two nearly empty texts. A June of half hours has 30 * 48 =
    // 1440 rows and a July 31 * 48 = 1488.
    ASSERT_GT(m->rows.size(), 1400u);
    Options o;
    o.g = "auto";
    Summary s;
    // Comparing inside EXPECT_TRUE keeps a failure short, where EXPECT_EQ would print both months
    // in full.
    EXPECT_TRUE(Convert(Network(*m, false), o, &s) == Expected(*m, "NETRAD", "G_F_MDS"));
    EXPECT_EQ(s.layout, Layout::kFluxnet);
    EXPECT_EQ(s.stepsPerDay, 48);
    EXPECT_EQ(s.rowsRead, static_cast<std::int64_t>(m->rows.size()));
    EXPECT_EQ(s.stepsWritten, s.rowsRead);
    // The months are whole days without gaps, so no step may be inserted between rows or added at
    // either end.
    EXPECT_EQ(s.rowsInserted + s.padStart + s.padEnd, 0);
    EXPECT_EQ(s.firstLabel, m->rows.front().label);
    EXPECT_TRUE(s.fluxMissing.empty());

    // The source has CR LF line ends here but the expected text has LF alone, so this also checks
    // that the output's line ends do not follow the source's.
    EXPECT_TRUE(Convert(Network(*m, true, "\r\n"), o, &s) ==
                Expected(*m, "NETRAD_1_1_1", "G_1_1_1"));
    EXPECT_EQ(s.layout, Layout::kAmeriflux);

    Options logger;
    logger.flux = "Rn_Avg";
    logger.g = "G_Avg";
    EXPECT_TRUE(Convert(Toa5(*m), logger, &s) == Expected(*m, "Rn_Avg", "G_Avg"));
    EXPECT_EQ(s.layout, Layout::kToa5);

    // The bundled file itself, as delimited text with its own labels.
    Options plain;
    plain.flux = "Qstar";
    plain.g = "G_measured";
    plain.timeColumn = "Date";
    plain.headerLines = 2;
    EXPECT_TRUE(Convert(m->text, plain) == Expected(*m, "Qstar", "G_measured"));
    std::string semicolons = m->text;
    for (char& c : semicolons) c = c == ',' ? ';' : c;
    plain.separator = ';';
    // With no time column the labels are counted from `start` in steps of 30 minutes. The result
    // can equal the bundled file only because the month has no gaps.
    plain.timeColumn.clear();
    plain.start = m->rows.front().label;
    plain.stepMinutes = 30;
    EXPECT_TRUE(Convert(semicolons, plain) == Expected(*m, "Qstar", "G_measured"));

    // And the result reads as a run reads it: every step, whole days.
    ForcingSeries series;
    ParseForcingFile(Convert(Network(*m, false), o), series);
    EXPECT_EQ(series.flux.size(), m->rows.size());
    // 48 half hours make a day, so a remainder would mean that a day was cut.
    EXPECT_EQ(series.flux.size() % 48, 0u);
  }
}

// The example of the README's quick start imports to the bundled month.
TEST(Import, TheQuickStartExample) {
  Options o;
  o.g = "auto";
  const std::string source = qsf::testing::ReadBytes(
      (SourceDir() / "examples/meadow-at-neu/at-neu-2010-07-fluxnet-layout.csv").string());
  EXPECT_TRUE(Convert(source, o) == Expected(AtNeu(), "NETRAD", "G_F_MDS"));
}

// What the real files do: markers, gaps, hourly steps, a day begun at 07:00,
// a last day cut off.
TEST(Import, GapsMarkersAndWholeDays) {
  const std::string header = "TIMESTAMP_START,TIMESTAMP_END,NETRAD,G\n";
  // G is given a value in each row but o.g stays empty, so the output must have the label and the
  // flux only.
  auto row = [](const char* start, const char* end, const char* q, const char* g = "1") {
    return std::string(start) + "," + end + "," + q + "," + g + "\n";
  };
  // Hourly, from 07:00 to 09:00 with 08:00 missing, -9999 and an empty value.
  const std::string text = header + row("201007010600", "201007010700", "-9999") +
                           row("201007010800", "201007010900", "") +
                           row("201007010900", "201007011000", "15.5");
  Options o;
  Summary s;
  const std::string out = Convert(text, o, &s);
  EXPECT_EQ(s.stepsPerDay, 24);
  EXPECT_EQ(s.rowsRead, 3);
  // The labels are the steps' ends: 07:00, 09:00 and 10:00. Three rows read, one inserted at
  // 08:00, six before and fourteen after make the 24 hours of the day.
  EXPECT_EQ(s.stepsWritten, 24);
  EXPECT_EQ(s.rowsInserted, 1);
  EXPECT_EQ(s.padStart, 6);  // 01:00 ... 06:00
  EXPECT_EQ(s.padEnd, 14);   // 11:00 ... 24:00
  EXPECT_EQ(s.firstLabel, "2010/07/01 01:00");
  EXPECT_EQ(s.lastLabel, "2010/07/02 00:00");
  EXPECT_EQ(s.fluxMissing.at("-9999"), 1);
  EXPECT_EQ(s.fluxMissing.at("empty"), 1);
  // Counts the steps that had no row at all: 1 inserted + 6 before + 14 after = 21. Rows that were
  // there but held no value are counted under their own reasons above.
  EXPECT_EQ(s.fluxMissing.at("rows added"), 21);
  EXPECT_NE(out.find("2010/07/01 07:00,#N/A\n2010/07/01 08:00,#N/A\n2010/07/01 09:00,#N/A\n"
                     "2010/07/01 10:00,15.5\n2010/07/01 11:00,#N/A\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("2010/07/02 00:00,#N/A\n"));
  EXPECT_NE(FormatSummary(s).find("RunPerDayRadio:0"), std::string::npos);

  // Quirks of the logger: NAN, quoted numbers, blanks; and --missing.
  const std::string logger =
      "\"TOA5\",\"x\"\n\"TIMESTAMP\",\"RECORD\",\"Rn\"\n\"TS\",\"RN\",\"W/"
      "m^2\"\n\"\",\"\",\"Avg\"\n"
      "\"2014-06-01 00:30:00\",0,\"NAN\"\n\"2014-06-01 01:00:00\",1, \"-7.5\" \n"
      "\"2014-06-01 01:30:00\",2,-999\n\"2014-06-01 02:00:00\",3,12abc\n";
  // Without this option -999 would be a valid number. The last row's 12abc checks the other side:
  // a field that only begins with a number must not be read as 12.
  o.missing = {"-999"};
  const std::string fromLogger = Convert(logger, o, &s);
  EXPECT_NE(
      fromLogger.find("\n2014/06/01 00:30,#N/A\n2014/06/01 01:00,-7.5\n2014/06/01 01:30,#N/A\n"
                      "2014/06/01 02:00,#N/A\n"),
      std::string::npos)
      << fromLogger;
  EXPECT_EQ(s.fluxMissing.at("NAN"), 1);
  EXPECT_EQ(s.fluxMissing.at("'-999' (--missing)"), 1);
  EXPECT_EQ(s.fluxMissing.at("not a number"), 1);
  // Four rows half an hour apart, then 44 added steps up to the end of the day.
  EXPECT_EQ(s.stepsWritten, 48);
}

// A logger whose clock fell back to the epoch, west of UTC, writes its first
// rows on 1969/12/31: every label keeps its date, that day's too.
TEST(Import, LabelsOnTheDayBeforeTheEpoch) {
  const std::string text =
      "TIMESTAMP_START,TIMESTAMP_END,NETRAD,G\n"
      "196912312200,196912312300,5,1\n196912312300,197001010000,6,1\n"
      "197001010000,197001010100,7,1\n";
  Options o;
  Summary s;
  const std::string out = Convert(text, o, &s);
  // The rows' ends are 23:00, midnight and 01:00. Midnight, labelled 1970/01/01 00:00, is the last
  // step of the day before, so that day is written from 01:00 and 22 steps are added ahead of the
  // first row.
  EXPECT_EQ(s.firstLabel, "1969/12/31 01:00");
  EXPECT_NE(out.find("\n1969/12/31 01:00,#N/A\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n1969/12/31 23:00,5\n1970/01/01 00:00,6\n1970/01/01 01:00,7\n"),
            std::string::npos)
      << out;
}

// Every refusal names the line and column, and leaves no output.
TEST(Import, Refusals) {
  const std::string header = "TIMESTAMP_START,TIMESTAMP_END,NETRAD\n";
  const Refusal cases[] = {
      {"empty file", "", {}, 0, "", "the file is empty"},
      {"comments only", "# Site: x\n\n", {}, 0, "", "the file is empty"},
      {"header only", header, {}, 0, "", "no data rows"},
      {"wrong flux column", header + "201001010000,201001010030,1\n",
       [] {
         Options o;
         o.flux = "Rn";
         return o;
       }(),
       1, "Rn", "no column 'Rn' in the header (--flux); the columns are TIMESTAMP_START"},
      {"no default flux column",
       "TIMESTAMP_START,TIMESTAMP_END,LE\n201001010000,201001010030,1\n",
       {},
       1,
       "",
       "none of NETRAD, NETRAD_1_1_1, RN, Rn is in the header"},
      {"mixed steps",
       header + "201001010000,201001010030,1\n201001010030,201001010130,1\n",
       {},
       3,
       "TIMESTAMP_END",
       "mixed steps"},
      {"45-minute steps",
       header + "201001010000,201001010045,1\n",
       {},
       2,
       "TIMESTAMP_END",
       "QSF runs at 30 or 60 min steps"},
      {"time going backwards",
       header + "201001010030,201001010100,1\n201001010000,201001010030,1\n",
       {},
       3,
       "TIMESTAMP_END",
       "time goes backwards: 2010/01/01 00:30 after 2010/01/01 01:00 on line 2"},
      {"duplicate stamps",
       header + "201001010000,201001010030,1\n201001010000,201001010030,2\n",
       {},
       3,
       "TIMESTAMP_END",
       "duplicate stamps"},
      {"bad stamp",
       header + "2010010100,201001010030,1\n",
       {},
       2,
       "TIMESTAMP_START",
       "'2010010100' is not a time stamp YYYYMMDDHHMM"},
      {"cut line",
       header + "201001010000,201001010030\n",
       {},
       2,
       "NETRAD",
       "is the line cut short?"},
      {"off the grid",
       header + "201001010010,201001010040,1\n",
       {},
       2,
       "TIMESTAMP_END",
       "not on the 30-minute grid"},
      {"a gap of years",
       header + "201001010000,201001010030,1\n201501010000,201501010030,1\n",
       {},
       3,
       "TIMESTAMP_END",
       "a gap of 1826 days"},
      {"unknown layout", "a,b\n1,2\n", {}, 1, "", "not a layout qsf-import knows"},
      {"wrong separator", "Date,Q\n2010/01/01 00:30,1\n",
       [] {
         // Split at ';' the header is the single name 'Date,Q', so neither column can be found.
         // The message has to point to the separator and not just to a missing column.
         Options o;
         o.layout = Layout::kDelimited;
         o.separator = ';';
         o.timeColumn = "Date";
         o.flux = "Q";
         return o;
       }(),
       1, "", "is the separator ';' right (--sep)?"},
      {"a units line not skipped", "Date,Q\n--,W m-2\n2010/01/01 00:30,1\n",
       [] {
         Options o;
         o.timeColumn = "Date";
         o.flux = "Q";
         return o;
       }(),
       2, "Date", "(a units line? --header-lines 2 skips it)"},
      {"stamps unlike the format", "Date,Q\n01.01.2010 00:30,1\n",
       [] {
         Options o;
         o.timeColumn = "Date";
         o.timeFormat = "%Y-%m-%d %H:%M";
         o.flux = "Q";
         return o;
       }(),
       2, "Date", "is not a time stamp of the form %Y-%m-%d %H:%M"},
  };
  ExpectRefused(cases);
}

// The run layer asks this of every input: a network's or logger's file is
// recognised, a QSF input file (the importer's own output among them) never.
TEST(Import, DetectLayout) {
  // Both stamp names must be there as whole fields; their order, quotes, a byte order mark and the
  // line ends make no difference.
  struct Case {
    const char* what;
    std::string bytes;
    Layout want;
  } cases[] = {
      {"ONEFlux", "TIMESTAMP_START,TIMESTAMP_END,NETRAD\n201001010000,201001010030,1\n",
       Layout::kFluxnet},
      {"BASE with comments", "# Site: US-Xxx\n# Version: 1\nTIMESTAMP_START,TIMESTAMP_END,NETRAD\n",
       Layout::kAmeriflux},
      {"quoted names, CR LF, BOM", "\xEF\xBB\xBF\"TIMESTAMP_END\",\"TIMESTAMP_START\"\r\n",
       Layout::kFluxnet},
      {"TOA5", "\"TOA5\",\"site\",\"CR1000\"\n\"TIMESTAMP\",\"RECORD\"\n", Layout::kToa5},
      {"QSF input", "Date,Qstar\n--,W m-2\n2010/07/01 00:30,1\n", Layout::kDetect},
      {"one of the two stamps", "TIMESTAMP_START,NETRAD\n", Layout::kDetect},
      {"a name that only contains them", "MY_TIMESTAMP_START,MY_TIMESTAMP_END\n", Layout::kDetect},
      {"empty", "", Layout::kDetect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DetectLayout(c.bytes), c.want);
  }
  // Each layout's own sample: told from the file when the table says so.
  for (const LayoutInfo& info : kLayouts) {
    SCOPED_TRACE(info.option);
    // A layout that cannot be told from the file must come back as kDetect, not as another layout.
    // The loop runs over the table, so a new entry is checked here through its sample.
    EXPECT_EQ(DetectLayout(info.sample), info.toldFromFile ? info.layout : Layout::kDetect);
  }
  // The importer's output is never taken for a network's file.
  Options o;
  EXPECT_EQ(DetectLayout(Convert(Network(AtNeu(), false), o)), Layout::kDetect);
}

// One table names the layouts: --layout's values, the summary's names.
TEST(Import, LayoutTable) {
  EXPECT_EQ(LayoutOptionList(), "fluxnet, ameriflux, toa5 or delimited");
  for (const LayoutInfo& info : kLayouts) {
    SCOPED_TRACE(info.option);
    // Starts at kDetect, which no entry of the table uses, so a ParseLayout that returned true
    // without setting the value would be caught.
    Layout parsed = Layout::kDetect;
    ASSERT_TRUE(ParseLayout(info.option, &parsed));
    EXPECT_EQ(parsed, info.layout);
    EXPECT_EQ(LayoutName(parsed), info.title);
  }
  Layout parsed = Layout::kDetect;
  // Option names are matched with their case, and the table has them in lower case.
  EXPECT_FALSE(ParseLayout("FLUXNET", &parsed));
  // Each layout's page says how to name it and what the summary calls it,
  // and the README links every page.
  const std::string readme = qsf::testing::ReadBytes((SourceDir() / "README.md").string());
  for (const LayoutInfo& info : kLayouts) {
    SCOPED_TRACE(info.doc);
    const std::string page = qsf::testing::ReadBytes((SourceDir() / "docs" / info.doc).string());
    // Adding a layout therefore needs a page that contains both its option and its title, and a
    // link to that page in the README.
    EXPECT_NE(page.find("--layout " + std::string(info.option)), std::string::npos);
    EXPECT_NE(page.find(std::string(info.title)), std::string::npos);
    EXPECT_NE(readme.find("(docs/" + std::string(info.doc) + ")"), std::string::npos);
  }
}

// A source handed over in pieces of every small size converts to the same
// bytes as the whole: lines, CR LF pairs and fields cut anywhere.
TEST(Import, PiecesGiveTheSameOutputAsTheWhole) {
  Options o;
  o.g = "auto";
  std::string source = Network(AtNeu(), false, "\r\n").substr(0, 6000);
  // Cuts back to the last line feed, as 6000 bytes may end inside a row and a short row would be
  // refused.
  source.resize(source.rfind('\n') + 1);
  const std::string whole = Convert(source, o);
  // With pieces of one byte each CR LF pair and each field is split; the other sizes move the cuts
  // to different places in the rows.
  for (size_t size : {1, 2, 3, 7, 64}) {
    SCOPED_TRACE(size);
    std::string out;
    Summary s;
    Error e;
    const bool ok = ConvertStream(
        [&](const PieceSink& take) {
          // Starts from the first byte at each call, since ConvertStream may read the source a
          // second time. A false from `take` is passed on, which is how the converter stops the
          // reading.
          for (size_t p = 0; p < source.size(); p += size) {
            if (!take(std::string_view(source).substr(p, size))) return false;
          }
          return true;
        },
        o,
        [&](std::string_view piece) {
          out += piece;
          return true;
        },
        &s, &e);
    ASSERT_TRUE(ok) << e.text;
    EXPECT_TRUE(out == whole);
    // Mixed line ends give a warning, so an empty list also shows that a CR and LF arriving in
    // different pieces still count as one line end.
    EXPECT_TRUE(s.warnings.empty());
  }
}

// What a file says about itself is read: line ends, field counts, header
// lines, encodings and units; each refusal names line and column.
TEST(Import, WhatTheFileSaysAboutItself) {
  const std::string header = "TIMESTAMP_START,TIMESTAMP_END,NETRAD,G\n";
  const std::string r1 = "201001010000,201001010030,1.5,2", r2 = "201001010030,201001010100,2.5,3",
                    r3 = "201001010100,201001010130,3.5,4";
  Options o;
  o.g = "auto";
  // A lone CR ends a line, as LF and CR LF do; a mixture is one warning.
  Summary s;
  const std::string lf = Convert(header + r1 + "\n" + r2 + "\n" + r3 + "\n", o, &s);
  EXPECT_TRUE(s.warnings.empty());
  // The last row has no line end here, and it must be read all the same.
  EXPECT_TRUE(Convert("TIMESTAMP_START,TIMESTAMP_END,NETRAD,G\r" + r1 + "\r" + r2 + "\r" + r3, o,
                      &s) == lf);
  EXPECT_TRUE(s.warnings.empty());
  // The header ends in LF, the first row in CR, the second in CR LF and the third in LF, which
  // gives the counts in the warning below.
  EXPECT_TRUE(Convert(header + r1 + "\r" + r2 + "\r\n" + r3 + "\n", o, &s) == lf);
  ASSERT_EQ(s.warnings.size(), 1u);
  EXPECT_EQ(s.warnings[0],
            "the line ends are mixed (1 CR LF, 2 LF, 1 CR alone): each is read as a line end");
  EXPECT_EQ(s.rowsRead, 3);

  const Refusal cases[] = {
      {"a decimal comma",
       header + r1 + "\n201001010030,201001010100,2,5,3\n",
       {},
       3,
       "",
       "5 fields where the header names 4 columns: a value with a decimal comma ('1,5')"},
      {"the flux column twice",
       "TIMESTAMP_START,TIMESTAMP_END,NETRAD,NETRAD\n" + r1 + "\n",
       {},
       1,
       "NETRAD",
       "the header names column 'NETRAD' twice (fields 3 and 4)"},
      {"no value at all",
       header + "201001010000,201001010030,-9999,2\n",
       {},
       0,
       "NETRAD",
       "no value at all in column 'NETRAD': all 1 rows are missing"},
      {"UTF-16 with a BOM",
       std::string("\xFF\xFET\0I\0M\0", 8),
       {},
       0,
       "",
       "UTF-16 text: save it as UTF-8"},
      {"UTF-16 without one",
       std::string("\0T\0I\0M\0E", 8),
       {},
       0,
       "",
       "UTF-16 text: save it as UTF-8"},
      {"a TOA5 file without its processing line",
       "\"TOA5\",\"x\"\n\"TIMESTAMP\",\"RECORD\",\"Rn\"\n\"TS\",\"RN\",\"W/m^2\"\n"
       "\"2014-06-01 00:30:00\",0,1\n\"2014-06-01 01:00:00\",1,2\n",
       {},
       4,
       "TIMESTAMP",
       "line 4 of a TOA5 file is its processing line, but this is a data row "
       "('2014-06-01 00:30:00'): a header line is missing"},
      {"a temperature in degrees F",
       "\"TOA5\",\"x\"\n\"TIMESTAMP\",\"RECORD\",\"AirTF\"\n\"TS\",\"RN\",\"\xC2\xB0"
       "F\"\n"
       "\"\",\"\",\"Avg\"\n\"2014-06-01 00:30:00\",0,51.2\n",
       [] {
         Options x;
         x.flux = "AirTF";
         return x;
       }(),
       3, "AirTF",
       "the unit of 'AirTF' is '\xC2\xB0"
       "F', not a radiation flux density (W m-2)"},
      {"a delimited file's units row", "Date,Q\n--,K\n2010/01/01 00:30,1\n",
       [] {
         Options x;
         x.timeColumn = "Date";
         x.flux = "Q";
         x.unitsRow = 2;
         return x;
       }(),
       2, "Q", "the unit of 'Q' is 'K'"},
  };
  ExpectRefused(cases);
  // More than half missing is a warning; --unit-ok takes a stated unit.
  Convert(header + r1 + "\n201001010030,201001010100,-9999,3\n201001010100,201001010130,,4\n", o,
          &s);
  // One -9999 and one empty field make 2 of 3 rows missing. Both kinds count towards the half.
  ASSERT_EQ(s.warnings.size(), 1u);
  EXPECT_EQ(s.warnings[0], "column NETRAD: 2 of 3 rows have no value (more than half)");
  Options units;
  units.timeColumn = "Date";
  units.flux = "Q";
  units.unitsRow = 2;
  units.unitOk = true;
  Convert("Date,Q\n--,K\n2010/01/01 00:30,1\n2010/01/01 01:00,1\n", units, &s);
  // The whole list is compared, so taking the unit on the user's word gives this one warning and
  // no other.
  EXPECT_EQ(s.warnings, std::vector<std::string>{
                            "line 2: column Q: the unit is 'K', taken as W m-2 (--unit-ok)"});
  // With the override off again the import must still pass, because the stated unit is now a flux
  // density.
  units.unitOk = false;
  Convert("Date,Q\n--,W m-2\n2010/01/01 00:30,1\n2010/01/01 01:00,1\n", units, &s);
  EXPECT_EQ(s.fluxUnit, "W m-2");
  Convert(header + r1 + "\n", o, &s);
  EXPECT_EQ(s.fluxUnit, "");
  EXPECT_NE(FormatSummary(s).find("  unit             not stated in the file: taken as W m-2\n"),
            std::string::npos);
}

TEST(Import, RadiationUnitsInTheirSpellings) {
  for (const char* unit : {"W/m^2", "W m-2", "W/m2", "Wm-2", "w m-2", "W M-2", "W m^-2", "W/m**2",
                           "W*m-2", "W.m-2", "W/(m^2)", "W m\xE2\x81\xBB\xC2\xB2", "W/m\xC2\xB2",
                           "W\xC2\xB7m-2", "watts/m^2", "Watt m-2"}) {
    EXPECT_TRUE(IsFluxDensityUnit(unit)) << unit;
  }
  // Near misses: a prefix such as kW would change the scale, 'W m2' lacks the minus sign, 'W/m'
  // lacks the square, and an empty text is no unit at all.
  for (const char* unit :
       {"\xC2\xB0"
        "F",
        "degC", "K", "W", "m-2", "W m2", "kW m-2", "MJ m-2", "umol m-2 s-1", "W/m", "mV", ""}) {
    EXPECT_FALSE(IsFluxDensityUnit(unit)) << unit;
  }
}

TEST(Import, UtcOffsets) {
  // Each spelling is brought to one form, sign and two digits for hours and minutes. A negative
  // zero becomes +00:00.
  struct Case {
    const char* text;
    const char* want;
  } good[] = {{"+01:00", "+01:00"}, {"+1", "+01:00"},     {"-05:00", "-05:00"},
              {"+0530", "+05:30"},  {"UTC+1", "+01:00"},  {"Z", "+00:00"},
              {"UTC", "+00:00"},    {"-00:00", "+00:00"}, {"+14:00", "+14:00"}};
  for (const Case& c : good) {
    std::string got;
    EXPECT_TRUE(ParseUtcOffset(c.text, &got)) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
  // A sign is required before a number, minutes need two digits below 60, and +15:00 and -13:00
  // lie just outside the range in use. A zone name such as CET is not looked up.
  for (const char* bad : {"", "1", "+15:00", "-13:00", "+01:60", "+01:0", "CET", "+"}) {
    std::string got;
    EXPECT_FALSE(ParseUtcOffset(bad, &got)) << bad;
  }
  // ISO 8601 stamps in UTC say so themselves.
  Options o;
  o.timeColumn = "T";
  o.flux = "Q";
  Summary s;
  Convert("T,Q\n2010-01-01T00:30Z,1\n2010-01-01T01:00Z,2\n", o, &s);
  EXPECT_EQ(s.utcOffset, "+00:00");
  // Without the Z the offset stays empty; the stamps are not assumed to be in UTC.
  Convert("T,Q\n2010-01-01T00:30,1\n2010-01-01T01:00,2\n", o, &s);
  EXPECT_EQ(s.utcOffset, "");
}

// Rows are placed by their stamps, read from one column or several, so
// rows cut from the source leave gaps, not shifted labels.
TEST(Import, StampsFromSeveralColumns) {
  // Five columns; the 01:00 and 01:30 rows deleted.
  Options o;
  o.separator = ';';
  // The names are joined by commas whatever the file's own separator is, and timeFormat has one
  // part for each of them in the same order.
  o.timeColumn = "year,month,day,hour,minute";
  o.timeFormat = "%Y,%m,%d,%H,%M";
  o.flux = "NETRAD";
  Summary s;
  const std::string five = Convert(
      "year;month;day;hour;minute;NETRAD\n2019;1;1;0;30;-50.5\n2019;1;1;2;0;-48\n"
      "2019;1;1;2;30;-47.25\n",
      o, &s);
  // The first two stamps are 90 minutes apart and the last two 30, so the step must come out as 30
  // although the first pair suggests otherwise. The labels 01:00 and 01:30 are then the two
  // inserted steps.
  EXPECT_NE(five.find("\n2019/01/01 00:30,-50.5\n2019/01/01 01:00,#N/A\n2019/01/01 01:30,#N/A\n"
                      "2019/01/01 02:00,-48\n2019/01/01 02:30,-47.25\n2019/01/01 03:00,#N/A\n"),
            std::string::npos)
      << five;
  EXPECT_EQ(s.rowsInserted, 2);
  // A date and a time column; day of year and a logger's HHMM.
  Options dt;
  dt.timeColumn = "Date,Time";
  dt.timeFormat = "%d.%m.%Y,%H:%M";
  dt.flux = "Rn";
  const std::string twoColumns = Convert(
      "Date,Time,Rn\n01.01.2019,00:30,-50.5\n01.01.2019,02:00,-48\n01.01.2019,02:30,1\n", dt);
  Options doy;
  doy.timeColumn = "Year,Day,HHMM";
  // With %H%M a logger's 30 is 00:30, 200 is 02:00 and 230 is 02:30, and day 1 of the year is 1
  // January. These are the stamps of the two-column source above, so both must give the same text.
  doy.timeFormat = "%Y,%j,%H%M";
  doy.flux = "Rn";
  EXPECT_TRUE(Convert("Year,Day,HHMM,Rn\n2019,1,30,-50.5\n2019,1,200,-48\n2019,1,230,1\n", doy) ==
              twoColumns);
  EXPECT_NE(twoColumns.find("\n2019/01/01 00:30,-50.5\n2019/01/01 01:00,#N/A\n"),
            std::string::npos);
  // Refusals name every column of the stamp.
  Error e;
  std::string out;
  EXPECT_FALSE(
      import::Convert("Year,Day,HHMM,Rn\n2019,1,30,-50.5\n2019,400,100,1\n", doy, &out, &s, &e));
  // Day 400 does not exist in any year. The error's column lists the names joined by commas, while
  // its text shows the fields joined by blanks.
  EXPECT_EQ(e.line, 3);
  EXPECT_EQ(e.column, "Year,Day,HHMM");
  EXPECT_NE(e.text.find("'2019 400 100' is not a time stamp of the form %Y,%j,%H%M"),
            std::string::npos)
      << e.text;
  // Two formats for three columns: the counts have to agree.
  doy.timeFormat = "%Y,%j";
  EXPECT_FALSE(import::Convert("Year,Day,HHMM,Rn\n2019,1,30,1\n", doy, &out, &s, &e));
  EXPECT_NE(e.text.find("--time-format gives the format of each"), std::string::npos);
}

// Shorter steps are averaged to the run's, checked against rows averaged by
// hand; steps with rows missing stay missing unless --min-coverage.
TEST(Import, ShortStepsAveraged) {
  Options o;
  o.timeColumn = "T";
  o.flux = "Q";
  o.g = "G";
  Summary s;
  // 15-minute rows: 00:15 00:30 | 00:45 (01:00 missing) | 01:15 01:30.
  const std::string quarter =
      "T,Q,G\n2019/01/01 00:15,10,1\n2019/01/01 00:30,11,2\n2019/01/01 00:45,12,3\n"
      "2019/01/01 01:00,,4\n2019/01/01 01:15,0.1,5\n2019/01/01 01:30,0.2,6\n";
  std::string out = Convert(quarter, o, &s);
  // The flux at 00:30 is (10 + 11) / 2 = 10.5. At 01:00 one of two rows is empty, so the flux is
  // missing at full coverage while G is still (3 + 4) / 2 = 3.5: each column is judged by its own
  // values. The mean of 0.1 and 0.2 is computed, since in doubles it is not exactly 0.15.
  EXPECT_NE(out.find("\n2019/01/01 00:30,10.5,1.5\n2019/01/01 01:00,#N/A,3.5\n2019/01/01 "
                     "01:30," +
                     Shortest((0.1 + 0.2) / 2) +
                     ",5.5\n"
                     "2019/01/01 02:00,#N/A,#N/A\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(s.sourceStepMinutes, 15);
  EXPECT_EQ(s.stepsPerDay, 48);
  // These counts follow the flux, where 00:30 and 01:30 got a mean and 01:00 did not; G has a mean
  // in all three steps. The other 45 of the day's 48 steps are added at the end.
  EXPECT_EQ(s.stepsAveraged, 2);
  EXPECT_EQ(s.averagedShort, 1);
  EXPECT_EQ(s.padEnd, 45);
  EXPECT_NE(FormatSummary(s).find("  averaged         2 step(s) from 15-minute rows to 30 min; 1 "
                                  "left missing"),
            std::string::npos);
  // Half the step present is enough with --min-coverage 0.5.
  o.minCoverage = 0.5;
  // 15 of the 30 minutes are present, just enough, so the limit itself counts as covered. The mean
  // is taken over what is there and gives 12, not 6.
  out = Convert(quarter, o, &s);
  EXPECT_NE(out.find("\n2019/01/01 01:00,12,3.5\n"), std::string::npos) << out;
  EXPECT_EQ(s.averagedShort, 0);
  // 20-minute rows: each 30-minute step weighs the rows by the time they
  // cover in it (00:20 wholly, 00:40 half).
  o.minCoverage = 1;
  out = Convert("T,Q,G\n2019/01/01 00:20,3,0\n2019/01/01 00:40,6,0\n2019/01/01 01:00,9,0\n", o, &s);
  // The row labelled 00:40 covers 00:20 to 00:40, so 10 of its minutes fall in the first step and
  // 10 in the second: (3 * 20 + 6 * 10) / 30 = 4 and (6 * 10 + 9 * 20) / 30 = 8.
  EXPECT_NE(out.find("\n2019/01/01 00:30,4,0\n2019/01/01 01:00,8,0\n"), std::string::npos) << out;
  // 5-minute rows to hours; 30-minute rows to hours.
  o.stepOut = 60;
  std::string rows = "T,Q,G\n";
  double sum = 0;
  for (int m = 5; m <= 60; m += 5) {
    // The twelfth row ends on the full hour and has to be written as 01:00. The values are 5.5,
    // 10.5 and so on to 60.5, with a mean of 396 / 12 = 33; halves are exact in a double, so the
    // sum has no rounding.
    rows += "2019/01/01 " +
            std::string(m == 60 ? "01:00"
                                : "00:" + std::string(m < 10 ? "0" : "") + std::to_string(m)) +
            "," + std::to_string(m) + ".5,1\n";
    sum += m + 0.5;
  }
  out = Convert(rows, o, &s);
  EXPECT_NE(out.find("\n2019/01/01 01:00," + Shortest(sum / 12) + ",1\n"), std::string::npos)
      << out;
  EXPECT_EQ(s.stepsPerDay, 24);
  out = Convert("T,Q,G\n2019/01/01 00:30,1,2\n2019/01/01 01:00,2,3\n", o, &s);
  EXPECT_NE(out.find("\n2019/01/01 01:00,1.5,2.5\n"), std::string::npos) << out;
  // Rows are averaged, never split.
  o.stepOut = 30;
  // Two hours cannot give half-hourly values, so a step shorter than the source's is refused.
  Error e;
  EXPECT_FALSE(
      import::Convert("T,Q,G\n2019/01/01 01:00,1,2\n2019/01/01 02:00,2,3\n", o, &out, &s, &e));
  EXPECT_NE(e.text.find("never split"), std::string::npos);
}

// The first day written: the date of the first label, or --year-start; the
// summary gives the span of each 365-day year.
TEST(Import, TheYearAUserMeans) {
  // Half-hourly stamps of 2019 that mark the steps' starts, read as ends.
  std::string rows = "T,Q\n";
  std::int64_t t = 0;
  ASSERT_TRUE(MinutesOf(2019, 1, 1, 0, 0, &t));
  // Label k = 0 is 2019/01/01 00:00, which read as an end belongs to the last step of 2018; the
  // last label is 2019/12/31 23:30.
  for (int k = 0; k < 365 * 48; ++k) rows += FormatTimeLabel(t + 30 * k) + ",1\n";
  Options o;
  o.timeColumn = "T";
  o.flux = "Q";
  Summary s;
  std::string out = Convert(rows, o, &s);
  EXPECT_EQ(s.firstLabel, "2019/01/01 00:30");
  // The midnight row falls before the first step written, 00:30, and is dropped. At the other end
  // no row reaches 2020/01/01 00:00, so one step is added there and the year stays whole.
  EXPECT_EQ(s.rowsLeftOut, 1);
  EXPECT_EQ(s.padEnd, 1);
  const std::string summary = FormatSummary(s);
  EXPECT_NE(summary.find("  year start       2019/01/01 (the first label's date)\n"
                         "  year 1           2019/01/01 00:30 ... 2020/01/01 00:00\n"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("  left out         1 row(s) before 2019/01/01 00:30"), std::string::npos);
  ASSERT_EQ(s.warnings.size(), 1u);
  EXPECT_NE(s.warnings[0].find("give --stamps-mark start"), std::string::npos);
  // Told they mark starts, the year is the same and no row is lost.
  o.stampsMarkStart = true;
  // The position of the second line feed is taken from the earlier output; it holds for the new
  // one because both have the same two header lines. What follows must begin with the first row.
  EXPECT_TRUE(Convert(rows, o, &s)
                  .substr(out.find('\n', out.find('\n') + 1))
                  .starts_with("\n2019/01/01 00:30,1\n"));
  EXPECT_EQ(s.rowsLeftOut, 0);
  EXPECT_EQ(s.padEnd, 0);
  EXPECT_TRUE(s.warnings.empty());
  // --year-start: padding from that day; a year and some days in none.
  o.yearStart = "2018/12/25";
  Convert(rows, o, &s);
  // From 25 to 31 December 2018 there are 7 days before the first row.
  EXPECT_EQ(s.padStart, 7 * 48);
  // The output spans 7 + 365 = 372 days. A year is 365 days from the chosen start and ends with 24
  // December 2019, which leaves 7 days over.
  EXPECT_NE(FormatSummary(s).find("  year 1           2018/12/25 00:30 ... 2019/12/25 00:00\n"
                                  "  in no year       7 day(s), 2019/12/25 00:30 ... 2020/01/01 "
                                  "00:00"),
            std::string::npos)
      << FormatSummary(s);
  // The last step is labelled 2020/01/01 00:00, so a start on the next day would leave nothing to
  // write.
  o.yearStart = "2020/01/02";
  std::string none;
  Error e;
  EXPECT_FALSE(import::Convert(rows, o, &none, &s, &e));
  EXPECT_NE(e.text.find("begins after the last row"), std::string::npos) << e.text;
}

TEST(Import, TimeFormats) {
  std::int64_t m = 0, want = 0;
  ASSERT_TRUE(MinutesOf(2014, 6, 1, 0, 30, &want));
  struct Case {
    const char* text;
    const char* format;
  } good[] = {{"01.06.2014 00:30", "%d.%m.%Y %H:%M"},
              {"2014 152 0030", "%Y %j %H%M"},
              {"14-06-01  00:30:00", "%y-%m-%d %H:%M:%S"},
              {"100% 2014/06/01 00:30", "100%% %Y/%m/%d %H:%M"}};
  // The four spellings name the same moment: day 152 of 2014 is 1 June, as the five months before
  // it have 151 days. One blank in the format matches the two in the text, and %% stands for the
  // percent sign itself.
  for (const Case& c : good) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(ParseWithFormat(c.text, c.format, &m));
    EXPECT_EQ(m, want);
  }
  // Refused in turn: seconds other than 0, a day of the year past its end, 31 June, text left over
  // after the format, and a format letter that is not supported.
  for (const Case& c :
       {Case{"01.06.2014 00:30:10", "%d.%m.%Y %H:%M:%S"}, Case{"2014 367 0030", "%Y %j %H%M"},
        Case{"31.06.2014 00:30", "%d.%m.%Y %H:%M"}, Case{"01.06.2014 00:30x", "%d.%m.%Y %H:%M"},
        Case{"x", "%q"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(ParseWithFormat(c.text, c.format, &m));
  }
}

}  // namespace
}  // namespace qsf::import
