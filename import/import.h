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
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qsf::import {

enum class Layout { kDetect, kFluxnet, kAmeriflux, kToa5, kDelimited };

// The layouts qsf-import reads: the one list that the usage text, the
// summary, the docs (docs/import-<option>.md) and the run layer's refusal of
// a network's file are made from.
struct LayoutInfo {
  Layout layout;
  std::string_view option;  // the value of --layout
  std::string_view title;   // the summary's name of it
  std::string_view what;    // one line of the usage text
  bool toldFromFile;        // recognised without --layout (never a QSF input)
};
inline constexpr LayoutInfo kLayouts[] = {
    {Layout::kFluxnet, "fluxnet", "FLUXNET2015/ONEFlux",
     "flux-network CSV: TIMESTAMP_START, TIMESTAMP_END as YYYYMMDDHHMM, -9999", true},
    {Layout::kAmeriflux, "ameriflux", "AmeriFlux BASE",
     "the same with '#' comment lines before the header", true},
    {Layout::kToa5, "toa5", "TOA5 logger file",
     "data logger: four header lines (file, names, units, processing), \"NAN\"", true},
    {Layout::kDelimited, "delimited", "delimited text",
     "other delimited text: --sep, and --time or --start and --step", false},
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
  std::string timeColumn;        // delimited: the column of the time stamps
  std::string timeFormat;        // its format (%Y %m %d %H %M %S %j %y %%); empty: the usual shapes
  std::string start;             // delimited: the first step's label, instead of a time column
  int stepMinutes = 0;           // with `start`: 30 or 60
  bool stampsMarkStart = false;  // delimited: the stamps are the steps' starts
  int headerLines = 1;           // delimited: the names, then lines to skip (units, ...)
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
};

// A refusal: which file, line (0: the file as a whole) and column, and why.
struct Error {
  std::int64_t line = 0;
  std::string column;
  std::string text;
};

// Converts `bytes` (the whole source file) into the text of a QSF input file
// with "\n" line ends. False with `error` set when the source cannot be
// converted; `out` is then empty.
bool Convert(std::string_view bytes, const Options& options, std::string* out, Summary* summary,
             Error* error);

// Reads `text` with a strftime-like `format` (%Y %m %d %H %M %S %j %y %%;
// a blank matches one or more blanks; seconds must be 0). False when it does
// not match or names no moment.
bool ParseWithFormat(std::string_view text, std::string_view format, std::int64_t* minutes);

// The summary as qsf-import prints it, one line per item.
std::string FormatSummary(const Summary& summary);

}  // namespace qsf::import

#endif  // QSF_IMPORT_IMPORT_H_
