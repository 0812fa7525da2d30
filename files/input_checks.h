// Checks that warn before a wrong number: what a run's files hold that the
// readers take without a word but that is almost never what was meant (a
// missing-value marker read as a flux, a header row read as data, labels
// that do not step as the run assumes, a misspelt settings key, ...).
//
// The checks only look: they never change what a run reads, computes or
// writes. Each finding names its file and line so a person can go there.
// They see the bytes exactly as the readers cut and read them, so a
// finding's "the run reads it as" is what the run does.
#ifndef QSF_FILES_INPUT_CHECKS_H_
#define QSF_FILES_INPUT_CHECKS_H_

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/qsf.h"
#include "files/forcing_file.h"
#include "files/time_label.h"

namespace qsf::checks {

// What a finding is about; findings of one kind are counted together when
// they are many.
enum class Kind {
  kNoFluxColumn,  // header line 2 holds no comma
  kHeaderLooksLikeData,
  kRowLooksLikeHeader,
  kNotANumber,  // the flux field is not wholly a number
  kNotFinite,
  kMissingMarker,  // -9999 and the like, read as a flux
  kTimeStampAsFlux,
  kLabelUnreadable,  // one label is not a date while the others are
  kStepSpacing,
  kStepsPerDay,  // the labels step at another rate than the run's
  kLabelBackwards,
  kLabelRepeats,
  kDayStart,
  kPartialDay,
  kShortSeries,
  kSettingsUnknownKey,
  kSettingsNoColon,
  kSettingsRepeatedKey,
  kSettingsMissingKey,
  kSettingsBadValue,
  kClassWithoutSets,
  kUnusedSets,        // a note only
  kNulByte,           // a line holds a zero byte; every reader ends the line there
  kDaysOutsideYears,  // whole days after the last 365-day year
};
// A few words naming the kind, for the count line.
std::string_view KindName(Kind kind);

struct Finding {
  Kind kind;
  bool note = false;  // harmless; never makes --strict fail
  std::string file;
  std::int64_t line = 0;  // 1-based (64 bits: a file may hold more than 2^31 lines); 0: the file
  std::string text;
};

// True when the whole field, blanks around it aside, is one number as the
// number reader reads it (what atof takes from "12abc" or "NA" is a prefix
// or nothing).
bool IsWhollyNumber(std::string_view field);
// -9999, -999.9, -6999, anything at or below -9000: values that mark a gap
// in other formats but are a flux to a run (the run's own marker, -9999.9,
// excepted).
bool LooksLikeMissingMarker(double value);

// The checks of an input file's rows, fed the rows the reader reads
// (ForcingRows), for a run at `stepsPerDay` (24 or 48): the header's
// findings when made, one call of Row per data row, then Finish.
class ForcingChecker {
 public:
  ForcingChecker(std::string_view path, int stepsPerDay, const ForcingRows& rows,
                 std::vector<Finding>& out);
  // True when the row's flux field is wholly a finite number; `*read` is
  // then the value the reader reads from it, so that a pass of both reads
  // it once.
  bool Row(const ForcingRow& row, double* read);
  void Finish();

  // A series held in memory rather than in a file: `name` stands for the
  // file, each step's position for its line. Step's label, when given,
  // must live until Finish.
  ForcingChecker(std::string_view name, int stepsPerDay, std::vector<Finding>& out);
  void Step(std::int64_t position, double value, const std::string_view* label);

 private:
  void Count(std::int64_t line, std::string_view label);
  // `quote`: what a finding quotes for the value (quoted only then).
  void Value(std::int64_t line, double value, std::string_view text, std::string_view quote);
  void NotANumber(std::int64_t line, std::string_view field);
  void Label(std::int64_t line, std::string_view label);
  // `isTime`, `when`: what the label reads as.
  void Label(std::int64_t line, std::string_view label, bool isTime, std::int64_t when);

  std::string path_;
  int stepsPerDay_;
  std::int64_t step_;
  std::vector<Finding>& out_;
  bool active_ = false;  // the rows have a flux column
  std::int64_t steps_ = 0, lastLine_ = 0;
  long inYear_ = 0;  // steps_ modulo a year's steps
  int inDay_ = 0;    // steps_ modulo a day's
  bool firstRow_ = true, labelsAreTimes_ = false, havePrevious_ = false;
  std::int64_t previous_ = 0;
  std::string_view yearStart_, dayEnd_;    // labels of the last year's first step, a day's last
  long regular_ = 0;                       // spacings of one step
  std::map<std::int64_t, long> spacings_;  // other minutes between labels -> how often
  TimeLabelReader labels_;
};

// The input file's bytes, read as the forcing reader reads them, for a run
// at `stepsPerDay` (24 or 48).
void CheckForcingText(std::string_view path, std::string_view bytes, int stepsPerDay,
                      std::vector<Finding>& out);
// The checks of a series held in memory (values, MISSING_VALUE for a gap;
// labels when there are any): the value and label checks of the file's rows.
void CheckFluxValues(std::string_view name, const std::vector<double>& flux,
                     const LabelList* labels, int stepsPerDay, std::vector<Finding>& out);
// The reader and the checks in one pass over the same rows: the rows
// appended to `series` as ParseForcingFile does, the findings to `out` as
// CheckForcingText gives them. `spare`: as in ParseForcingRows.
void ReadForcingText(std::string_view path, std::string_view bytes, int stepsPerDay,
                     ForcingSeries& series, std::vector<Finding>& out,
                     ForcingSeries* spare = nullptr);
// A settings file's bytes, read as loading it reads them.
void CheckSettingsText(std::string_view path, std::string_view bytes, std::vector<Finding>& out);
// The parameter file's bytes against the run's fractions: a class that has
// a share of the site but no set, and (a note) sets of a class without one.
void CheckParameterText(std::string_view path, std::string_view bytes, const RunSettings& settings,
                        std::vector<Finding>& out);
// The same check for a library's count of sets per class (`path` names
// where they came from).
void CheckClassSets(std::string_view path, const RunSettings& settings,
                    const std::array<long, kClassCount>& sets, std::vector<Finding>& out);
// The reader and the checks in one pass over the same lines: the sets into
// `library` as ParseParameterText reads them (false, with its message, at
// the first bad set line), the findings to `out` as CheckParameterText
// gives them.
bool ReadParameterText(std::string_view path, std::string_view bytes, const RunSettings& settings,
                       ParameterLibrary& library, std::string* message, std::vector<Finding>& out);

// The lines a front end prints, "PROGRAM: warning: FILE:LINE: TEXT\n" (or
// "note"; "FILE: TEXT" when the finding has no line), at most `perKind`
// lines of each kind, then one line with the count of the rest of it.
std::string FormatFindings(std::string_view program, const std::vector<Finding>& findings,
                           int perKind = 5);
// How many findings are warnings (not notes).
long CountWarnings(const std::vector<Finding>& findings);

// The taking-part fractions in the order the run adds them, and their sum
// as the run forms it: "WATER 0.000000 + SOIL 0.050000 + ... = 1.000000".
// `passes` tells whether the run's sum check lets it through.
std::string DescribeFractionSum(const RunSettings& settings, bool* passes = nullptr);

}  // namespace qsf::checks

#endif  // QSF_FILES_INPUT_CHECKS_H_
