// From the files people have to a QSF input file: the arithmetic of
// qsf-import, with no file access of its own.
//
// Three kinds of source are read:
//  - flux-network half-hourly or hourly CSV files, in the FLUXNET2015 /
//    ONEFlux layout and the AmeriFlux BASE layout: one header line of column
//    names (BASE files may have "#" comment lines before it), time stamps
//    TIMESTAMP_START and TIMESTAMP_END as YYYYMMDDHHMM, -9999 for missing;
//  - data-logger TOA5 files: four header lines (file, names, units,
//    processing), quoted fields, "NAN" for missing, a TIMESTAMP column that
//    marks the end of each interval;
//  - any delimited text with a header line of names, a separator, and the
//    times from a column (with a strftime-like format) or from a start and
//    a step.
// The result is an input file whose rows are one per time step on a regular
// grid of whole days, labelled with the step's end.
#ifndef QSF_IMPORT_IMPORT_H_
#define QSF_IMPORT_IMPORT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qsf::import {

enum class Layout { kDetect, kFluxnet, kAmeriflux, kToa5, kDelimited };

// The layouts qsf-import reads: the one list that the usage text, the
// summary, the docs (each layout's page names its title and option, a test
// checks) and the run layer's refusal of a network's file are made from.
struct LayoutInfo {
  Layout layout;
  std::string_view option;  // the value of --layout
  std::string_view title;   // the summary's name of it
  std::string_view what;    // one line of the usage text
  bool toldFromFile;        // recognised without --layout (never a QSF input)
  std::string_view doc;     // its page in docs/
  std::string_view sample;  // the head of a short file in it, for the tests and fuzz seeds
};
inline constexpr LayoutInfo kLayouts[] = {
    {Layout::kFluxnet, "fluxnet", "FLUXNET2015/ONEFlux",
     "flux-network CSV: TIMESTAMP_START, TIMESTAMP_END as YYYYMMDDHHMM, -9999", true,
     "import-fluxnet.md",
     "TIMESTAMP_START,TIMESTAMP_END,NETRAD,G_F_MDS\n201901010000,201901010030,-50,-3\n"
     "201901010030,201901010100,-9999,-3\n"},
    {Layout::kAmeriflux, "ameriflux", "AmeriFlux BASE",
     "the same with '#' comment lines before the header", true, "import-fluxnet.md",
     "# Site: XX-Xxx\n# Version: 1\nTIMESTAMP_START,TIMESTAMP_END,NETRAD_1_1_1,G_1_1_1\n"
     "201901010000,201901010030,-50,-3\n201901010030,201901010100,-9999,-3\n"},
    {Layout::kToa5, "toa5", "TOA5 logger file",
     "data logger: four header lines (file, names, units, processing), \"NAN\"", true,
     "import-toa5.md",
     "\"TOA5\",\"site\",\"CR1000\"\n\"TIMESTAMP\",\"RECORD\",\"Rn\"\n\"TS\",\"RN\",\"W/m^2\"\n"
     "\"\",\"\",\"Avg\"\n\"2019-01-01 00:30:00\",0,-50\n\"2019-01-01 01:00:00\",1,\"NAN\"\n"},
    {Layout::kDelimited, "delimited", "delimited text",
     "other delimited text: --sep, and --time or --start and --step", false, "import-delimited.md",
     "Date;Q\n2019/01/01 00:30;-50\n2019/01/01 01:00;-48\n"},
};

// The layout's entry; nullptr for kDetect.
const LayoutInfo* FindLayout(Layout layout);
std::string_view LayoutName(Layout layout);
// A value of --layout (an `option` of kLayouts); false for anything else.
bool ParseLayout(std::string_view text, Layout* layout);
// "fluxnet, ameriflux, toa5 or delimited", for usage texts.
std::string LayoutOptionList();

// The layout qsf-import tells from `bytes` (the start of a file, or all of
// it) by itself: kFluxnet, kAmeriflux or kToa5 (their `toldFromFile`);
// kDetect for anything else, a QSF input file among them.
Layout DetectLayout(std::string_view bytes);

struct Options {
  Layout layout = Layout::kDetect;
  std::string flux;              // column name; empty: the first of NETRAD, NETRAD_1_1_1, RN, Rn
  std::string g;                 // measured G column to carry; empty: none; "auto": the
                                 // first of G_F_MDS, G, G_1_1_1
  char separator = ',';          // delimited text only
  std::string timeColumn;        // delimited: the time-stamp column, or several joined by ','
                                 // (year,month,day,hour,minute; a date and a time; ...)
  std::string timeFormat;        // its format (%Y %m %d %H %M %S %j %y %%), one per column
                                 // joined by ','; empty: the usual shapes of one column
  std::string start;             // delimited: the first step's label, instead of a time column
  int stepMinutes = 0;           // with `start`: 30 or 60
  bool stampsMarkStart = false;  // delimited: the stamps are the steps' starts
  int headerLines = 1;           // delimited: the names, then lines to skip (units, ...)
  int unitsRow = 0;              // delimited: the header line (names: 1) holding the units
  bool unitOk = false;           // take a flux column whose stated unit is another
  int stepOut = 0;               // 30 or 60; 0: the source's where it is 30 or 60, else 30
  double minCoverage = 1;        // share of an averaged step that must be present (0, 1]
  std::string yearStart;         // YYYY/MM/DD: the first day written; empty: the first
                                 // label's date
  std::vector<std::string> missing;  // more field texts that mean missing
};

// Why values were written as #N/A, for the summary.
struct Summary {
  Layout layout = Layout::kDetect;
  std::string fluxColumn, gColumn;
  std::int64_t rowsRead = 0;
  std::int64_t stepsWritten = 0;
  int stepsPerDay = 0;
  std::string firstLabel, lastLabel;
  std::int64_t rowsInserted = 0;          // steps missing from the source, written as #N/A rows
  std::int64_t padStart = 0, padEnd = 0;  // #N/A rows that make the first and last day whole
  std::map<std::string, std::int64_t> fluxMissing, gMissing;  // reason → count
  int sourceStepMinutes = 0;                                  // the rows' own step
  std::int64_t stepsAveraged = 0;     // steps given the mean of shorter rows
  std::int64_t averagedShort = 0;     // steps left missing: too few of their rows present
  std::int64_t rowsLeftOut = 0;       // rows before the first day written
  std::string yearStartRule;          // how the first day was chosen
  std::string fluxUnit;               // as the file states it; empty: not stated
  std::string utcOffset;              // "+HH:MM" as the stamps state it (ISO 8601 "Z"); or empty
  std::vector<std::string> warnings;  // things the user must look at, one line each
};

// A refusal: which file, line (0: the file as a whole) and column, and why.
struct Error {
  std::int64_t line = 0;
  std::string column;
  std::string text;
  bool readFailed = false;  // the source could not be read: its reader says why
};

// Converts `bytes` (the whole source file) into the text of a QSF input file
// with "\n" line ends. False with `error` set when the source cannot be
// converted; `out` is then empty.
bool Convert(std::string_view bytes, const Options& options, std::string* out, Summary* summary,
             Error* error);

// The same for a source of any size, in bounded memory: `read` hands the
// source's bytes to its argument in pieces, in order. It is called once
// where the first row tells the step (a network's file, --start and
// --step), else twice (the rows' step is found before a byte is written);
// each returns false when the source cannot be read, or when its argument
// does (to stop). The output goes to `write` in pieces as it is made; on
// false, what `write` got is to be thrown away.
using PieceSink = std::function<bool(std::string_view piece)>;
using PieceSource = std::function<bool(const PieceSink& take)>;
bool ConvertStream(const PieceSource& read, const Options& options, const PieceSink& write,
                   Summary* summary, Error* error);

// True when `text` is a radiation flux density: W m-2 in any of the usual
// spellings, case-blind (W/m^2, W m-2, W/m2, Wm-2, W m^-2, W/m², ...).
bool IsFluxDensityUnit(std::string_view text);

// "+HH:MM" from "+01:00", "-05:00", "+0530", "UTC+1", "Z", ...; false when
// `text` is no offset of a zone in use (-12:00 ... +14:00).
bool ParseUtcOffset(std::string_view text, std::string* offset);

// Reads `text` with a strftime-like `format` (%Y %m %d %H %M %S %j %y %%;
// a blank matches one or more blanks; seconds must be 0; %H%M together also
// read a logger's HHMM without leading zeros, 30 for 00:30). False when it
// does not match or names no moment.
bool ParseWithFormat(std::string_view text, std::string_view format, std::int64_t* minutes);

// The summary as qsf-import prints it, one line per item.
std::string FormatSummary(const Summary& summary);

}  // namespace qsf::import

#endif  // QSF_IMPORT_IMPORT_H_
