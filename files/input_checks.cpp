#include "files/input_checks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>

#include "files/forcing_file.h"
#include "files/number_text.h"
#include "files/parameter_file.h"
#include "files/settings_file.h"
#include "files/text_lines.h"
#include "files/time_label.h"
#include "platform/platform.h"

namespace qsf::checks {
namespace {

// The shortest text that reads back as `value`.
std::string Shortest(double value) {
  char buf[64];
  // Without a precision argument to_chars writes the fewest digits that read back to the same
  // double. That takes at most 24 characters, as in -1.7976931348623157e+308, so the 64 bytes
  // suffice and the error code needs no test.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// The characters isspace accepts in the C locale, tested by hand so that the result depends on no
// locale and a negative char is no problem.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view TrimBoth(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Sets `value` to what the number reader reads when it is the whole field.
bool WhollyNumber(std::string_view field, double* value) {
  // The sign is taken off by hand because from_chars accepts a leading minus but no leading plus.
  field = TrimBoth(field);
  bool negative = false;
  if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
    negative = field.front() == '-';
    field.remove_prefix(1);
  }
  // A second sign must be refused here: from_chars would accept the minus left over in "+-5" and
  // the field would pass as a number.
  if (field.empty() || field.front() == '+' || field.front() == '-') return false;
  double v;
  if (!ReadShortDecimal(field, &v)) {
    const auto r = std::from_chars(field.data(), field.data() + field.size(), v);
    // Text left over, as in "1.5 abc", and a magnitude out of range, as in "1e999", both count as
    // not a number. In either case `value` stays as the caller had it.
    if (r.ec != std::errc() || r.ptr != field.data() + field.size()) return false;
  }
  // Both this and the C library's reader round correctly, so they agree.
  *value = negative ? -v : v;
  return true;
}

bool WhollyNumber(std::string_view field) {
  double ignored;
  return WhollyNumber(field, &ignored);
}

// A field as quoted in a finding: at most 40 bytes.
std::string Quoted(std::string_view field) {
  std::string text(field.substr(0, 40));
  if (field.size() > 40) text += "...";
  return "'" + text + "'";
}

void Add(std::vector<Finding>& out, Kind kind, std::string_view file, std::int64_t line,
         std::string text, bool note = false) {
  // Findings keep the order in which they are added, and nothing later sorts them, so the order of
  // the checks is the order of the printed lines.
  out.push_back({kind, note, std::string(file), line, std::move(text)});
}

// Every line of `bytes` that holds a NUL byte. The readers see such a line
// as ending there (as C-string handling does), so what follows it on the
// line is not read; a NUL is almost always a damaged or binary file.
void CheckNulBytes(std::string_view path, std::string_view bytes, std::vector<Finding>& out) {
  // One search over the whole text spares the line-by-line walk for a file without NUL bytes.
  if (bytes.find('\0') == std::string_view::npos) return;
  // The byte order mark is skipped first, so byte positions on the first line count from its text
  // and not from the mark.
  TextLines lines(SkipByteOrderMark(bytes));
  std::string_view line;
  std::int64_t lineNo = 0;
  while (lines.Next(line)) {
    ++lineNo;
    const size_t nul = line.find('\0');
    if (nul == std::string_view::npos) continue;
    Add(out, Kind::kNulByte, path, lineNo,
        "a NUL byte at byte " + std::to_string(nul + 1) +
            " of the line: the run reads the line only up to it");
  }
}

// The separator the header suggests when it is not a comma.
std::optional<char> OtherSeparator(std::string_view line) {
  // The order decides when a line holds several of these: "a;b|c" gives the semicolon.
  for (char c : {';', '\t', '|'}) {
    if (line.find(c) != std::string_view::npos) return c;
  }
  return std::nullopt;
}

std::string SeparatorName(char c) {
  return c == '\t' ? std::string("tabs") : std::string("'") + c + "'";
}

// Edit distance ignoring case, for suggesting a settings key; any distance
// above `limit` is given as limit + 1, found without filling the table.
size_t Distance(std::string_view a, std::string_view b, size_t limit) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // One row of the edit table is enough: before pass i, row[j] is the distance from the first i-1
  // characters of `a` to the first j of `b`, and the pass overwrites it from left to right.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the old row[j-1], which the loop has already overwritten by the time row[j] needs it.
    size_t diagonal = row[0];
    row[0] = i;
    size_t smallest = row[0];
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      // The cheapest of three edits: replace or keep (from the diagonal), drop a character of `a`
      // (from above), or insert one of `b` (from the left). For "Lat" and "lot" the result is 1,
      // since only the middle letter differs.
      size_t d = diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
      if (up + 1 < d) d = up + 1;
      if (row[j - 1] + 1 < d) d = row[j - 1] + 1;
      row[j] = d;
      if (d < smallest) smallest = d;
      diagonal = up;
    }
    // The smallest entry of a row never falls from one row to the next, so once it is above the
    // limit the final distance must be too.
    if (smallest > limit) return limit + 1;  // every path is already too long
  }
  return std::min(row[b.size()], limit + 1);
}

struct SettingsKey {
  std::string key, defaultValue;
  bool number;  // read with atof or atoi
};

// The twelve keys and their defaults as the settings writer writes them, so
// the list can never drift from the format.
std::vector<SettingsKey> SettingsKeys() {
  std::vector<SettingsKey> keys;
  const std::string text = FormatSettings(RunSettings{});
  TextLines lines(text);
  std::string_view line;
  while (lines.Next(line)) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // `number` is false for the first key only, because the list is still empty when its flag is
    // worked out. The settings check therefore accepts any text as the first key's value, and a
    // writer that put another key first would shift that exemption.
    keys.push_back(
        {std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)), !keys.empty()});
  }
  return keys;
}

}  // namespace

bool IsWhollyNumber(std::string_view field) { return WhollyNumber(field); }

// The run's own missing value is excluded because it is already treated as missing. The markers
// are matched exactly apart from the range at and below -9000, so -9999 is caught while -998
// passes as a flux. Negative infinity also falls in that range, so callers that care test for
// finite values first.
bool LooksLikeMissingMarker(double v) {
  return !IsMissing(v) && (v <= -9000 || v == -999.9 || v == -999 || v == -6999);
}

// These names appear in the "more of this kind" line of the formatted findings. There is no
// default label, so a compiler can point out a kind without a case; the last return only serves
// values outside the enumeration.
std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kNoFluxColumn:
      return "no flux column";
    case Kind::kHeaderLooksLikeData:
      return "header like data";
    case Kind::kRowLooksLikeHeader:
      return "row like a header";
    case Kind::kNotANumber:
      return "flux not a number";
    case Kind::kNotFinite:
      return "flux not finite";
    case Kind::kMissingMarker:
      return "missing-value marker read as a flux";
    case Kind::kTimeStampAsFlux:
      return "time stamp as flux";
    case Kind::kLabelUnreadable:
      return "label not a date";
    case Kind::kStepSpacing:
      return "step spacing";
    case Kind::kStepsPerDay:
      return "steps per day";
    case Kind::kLabelBackwards:
      return "label going back";
    case Kind::kLabelRepeats:
      return "label repeated";
    case Kind::kDayStart:
      return "day start";
    case Kind::kPartialDay:
      return "partial day";
    case Kind::kShortSeries:
      return "short series";
    case Kind::kSettingsUnknownKey:
      return "unknown settings key";
    case Kind::kSettingsNoColon:
      return "settings line without ':'";
    case Kind::kSettingsRepeatedKey:
      return "settings key repeated";
    case Kind::kSettingsMissingKey:
      return "settings key missing";
    case Kind::kSettingsBadValue:
      return "settings value not a number";
    case Kind::kClassWithoutSets:
      return "class without sets";
    case Kind::kNulByte:
      return "NUL byte in a line";
    case Kind::kUnusedSets:
      return "sets without a fraction";
    case Kind::kDaysOutsideYears:
      return "days in no year";
  }
  return "finding";
}

// Judges the two header lines at once, before any row. The step length in minutes is a whole
// division, 30 for 48 steps a day and 60 for 24, so `stepsPerDay` must not be zero.
ForcingChecker::ForcingChecker(std::string_view path, int stepsPerDay, const ForcingRows& rows,
                               std::vector<Finding>& out)
    : path_(path), stepsPerDay_(stepsPerDay), step_(1440 / stepsPerDay), out_(out) {
  // Without a flux column the checker stays inactive: Row and Finish then return at once, and the
  // header finding is the only one this class makes for the file.
  active_ = rows.hasFluxColumn();
  if (!rows.hasUnitsLine()) {
    Add(out, Kind::kNoFluxColumn, path, 0,
        "the file has no second header line: the run reads no flux column");
    return;
  }
  const std::string_view line = rows.unitsLine();
  if (!rows.hasFluxColumn()) {
    std::string text =
        "header line 2 holds no comma, so the run reads no flux column: "
        "the result files will have headers only";
    // The name line is preferred for guessing the separator, and the units line stands in when it
    // is empty.
    if (auto sep = OtherSeparator(rows.nameLine().empty() ? line : rows.nameLine())) {
      text += " (the file looks separated by " + SeparatorName(*sep) +
              "; QSF input files are separated by commas)";
    }
    Add(out, Kind::kNoFluxColumn, path, 2, text);
    return;
  }
  std::string_view rest = TrimLeading(line.substr(line.find(',') + 1));
  const std::string_view second = rest.substr(0, rest.find(','));
  // A number where a unit belongs suggests a file with one header line, whose first data row is
  // being taken as the units.
  if (WhollyNumber(second)) {
    Add(out, Kind::kHeaderLooksLikeData, path, 2,
        "header line 2 looks like data (its second field is the number " +
            std::string(TrimBoth(second)) +
            "): the run skips it as the units line; a QSF input file has two header lines");
  }
}

// For a series already in memory: there is no header to judge, so the checker is active from the
// start and Step is fed instead of Row.
ForcingChecker::ForcingChecker(std::string_view name, int stepsPerDay, std::vector<Finding>& out)
    : path_(name), stepsPerDay_(stepsPerDay), step_(1440 / stepsPerDay), out_(out) {
  active_ = true;
}

// A null label means the step has none, which differs from an empty label: no label finding is
// made, and only the first-row flag is cleared, as Label would have done.
void ForcingChecker::Step(std::int64_t position, double value, const std::string_view* label) {
  Count(position, label != nullptr ? *label : std::string_view());
  if (!IsMissing(value)) Value(position, value, "", Shortest(value));
  if (label != nullptr) {
    Label(position, *label);
  } else {
    firstRow_ = false;
  }
}

void ForcingChecker::Count(std::int64_t line, std::string_view label) {
  // Where the step falls in its day and year, counted rather than divided
  // out of steps_ (two divisions a row otherwise).
  if (inYear_ == 0) yearStart_ = label;
  // Wraps after 365 whole days, 17520 steps at 48 a day, so step 17521 sets `yearStart_` anew.
  // Finish relies on this to name the first step that belongs to no full year.
  if (++inYear_ == 365L * stepsPerDay_) inYear_ = 0;
  ++steps_;
  if (++inDay_ == stepsPerDay_) {
    inDay_ = 0;
    // Set only when a day is complete, so a partial day at the end leaves the label of the last
    // whole day in place.
    dayEnd_ = label;
  }
  lastLine_ = line;
}

// True means that `read` holds a finite flux taken from the whole field. False leaves `read`
// without a flux, but the step is still counted and its label still judged whenever the checker is
// active.
bool ForcingChecker::Row(const ForcingRow& row, double* read) {
  if (!active_) return false;
  const std::int64_t lineNo = row.line;
  Count(lineNo, row.label);
  bool isRead = false;
  // An absent flux field and an exact #N/A both pass without a finding; a variant such as "#n/a"
  // goes on to be reported as not a number.
  if (row.flux && *row.flux != "#N/A") {
    const std::string_view field = *row.flux;
    double value = 0;
    // Most fields are a short decimal and nothing else, with or without a
    // minus: what WhollyNumber makes of them, without its trimming.
    const bool negative = !field.empty() && field.front() == '-';
    // The bool serves as the offset, 0 or 1, that skips a leading minus. Fields this quick reader
    // turns down, such as ones with blanks around them, get the full test below.
    bool whole = ReadShortDecimal(field.substr(negative), &value);
    if (whole) {
      if (negative) value = -value;
    } else {
      whole = WhollyNumber(field, &value);
    }
    if (whole) {
      // Both readers round correctly, so they agree but where no finite
      // value comes out (an infinity, a NaN's payload): those the reader
      // reads.
      if (std::isfinite(value)) {
        *read = value;
        isRead = true;
      }
      // Value's findings, asked for only where it has one to make.
      if (!std::isfinite(value) || LooksLikeMissingMarker(value) || std::fabs(value) >= 1e11) {
        // The condition above repeats the cases Value tests for. A new case in Value must be added
        // there as well, or rows from a file will never reach it.
        Value(lineNo, value, TrimBoth(field), field);
      }
    } else {
      NotANumber(lineNo, field);
    }
  }
  std::int64_t when = 0;
  // The label comes after the flux because judging it clears `firstRow_`, which NotANumber still
  // needs to tell a stray header from a bad field.
  const bool isTime = labels_.Read(row.label, &when);
  // A shortcut with the same effect as Label for a regular step: the count goes up and the
  // previous time moves on, while the two flags already have the values Label would give them. A
  // change to Label's handling of a regular gap must be made here too.
  if (isTime && labelsAreTimes_ && havePrevious_ && !firstRow_ && when - previous_ == step_) {
    ++regular_;  // the usual row: a step after the one before it
    previous_ = when;
  } else {
    Label(lineNo, row.label, isTime, when);
  }
  return isRead;
}

void ForcingChecker::NotANumber(std::int64_t lineNo, std::string_view field) {
  std::vector<Finding>& out = out_;
  const std::string_view path = path_;
  const std::string reads = "the run reads it as " + Shortest(Atof(field));
  // Text in the flux field of the very first row more likely means a third header line than a bad
  // value, so it gets a kind of its own.
  if (firstRow_) {
    Add(out, Kind::kRowLooksLikeHeader, path, lineNo,
        "the first data row looks like a header (its flux field " + Quoted(field) +
            " holds no number): " + reads + "; a QSF input file has exactly two header lines");
  } else if (TrimBoth(field).empty()) {
    Add(out, Kind::kNotANumber, path, lineNo,
        "the flux field is blank: " + reads + "; mark missing values with #N/A");
  } else {
    Add(out, Kind::kNotANumber, path, lineNo,
        "flux field " + Quoted(field) + " is not wholly a number: " + reads +
            "; mark missing values with #N/A");
  }
}

void ForcingChecker::Value(std::int64_t lineNo, double value, std::string_view text,
                           std::string_view quote) {
  // The order of the tests matters. Infinities would satisfy the later ones, and any large
  // negative number counts as a marker, so only positive values reach the size test.
  if (!std::isfinite(value)) {
    Add(out_, Kind::kNotFinite, path_, lineNo,
        "flux field " + Quoted(quote) + " reads as " + Shortest(value) +
            ", which makes every result it touches not a number; mark missing values with "
            "#N/A");
  } else if (LooksLikeMissingMarker(value)) {
    Add(out_, Kind::kMissingMarker, path_, lineNo,
        "read as a flux of " + Shortest(value) + "; mark missing values with #N/A");
  } else if (std::fabs(value) >= 1e11) {
    // A twelve-digit stamp such as 200001010030 is about 2e11 and so passes the 1e11 bound. `when`
    // is needed only for the call; whether the text parses picks the wording.
    std::int64_t when;
    Add(out_, Kind::kTimeStampAsFlux, path_, lineNo,
        "flux " + Shortest(value) +
            (ParseTimeLabel(text, &when)
                 ? " looks like a time stamp (YYYYMMDDHHMM): is the flux in another column?"
                 : " W m-2 is far beyond any measured flux"));
  }
}

void ForcingChecker::Label(std::int64_t lineNo, std::string_view label) {
  std::int64_t when = 0;
  const bool isTime = labels_.Read(label, &when);
  Label(lineNo, label, isTime, when);
}

// Judges one label against the one before it. The first row settles whether labels are times at
// all: if its label cannot be read as one, no later label gets a finding.
void ForcingChecker::Label(std::int64_t lineNo, std::string_view label, bool isTime,
                           std::int64_t when) {
  std::vector<Finding>& out = out_;
  const std::string_view path = path_;
  const std::int64_t step = step_;
  if (firstRow_) {
    labelsAreTimes_ = isTime;
    if (isTime) {
      // The remainder is taken twice because it is negative for a negative time: -30 gives -30,
      // then 1410 after adding a day, which is 23:30.
      const std::int64_t inDay = ((when % 1440) + 1440) % 1440;
      // A first label at midnight is read as a file whose labels mark the
      // steps' starts; its days are whole either way.
      if (inDay != step % 1440 && inDay != 0) {
        // At 48 steps a day a first label of 00:30 is accepted, but 01:00 gives 60 instead of 30,
        // and the finding says that days run from 00:30 to 00:30. With one step a day the step is
        // 1440, whose remainder 0 matches a label at midnight.
        Add(out, Kind::kDayStart, path, lineNo,
            "the first step ends at " + FormatClock(when) + ", not at " + FormatClock(step) +
                ": the run's days (and years) then run from " + FormatClock(when - step) + " to " +
                FormatClock(when - step) +
                "; start the file with the first step of a day (labels mark a step's end)");
      }
    }
  } else if (labelsAreTimes_) {
    if (!isTime) {
      Add(out, Kind::kLabelUnreadable, path, lineNo,
          "label " + Quoted(label) + " is not a date and time like the labels before it");
    } else if (havePrevious_) {
      const std::int64_t gap = when - previous_;
      if (gap == 0) {
        Add(out, Kind::kLabelRepeats, path, lineNo,
            "label " + Quoted(label) + " repeats the one before it");
      } else if (gap < 0) {
        Add(out, Kind::kLabelBackwards, path, lineNo,
            "label " + Quoted(label) + " goes back in time from " + FormatTimeLabel(previous_));
      } else if (gap != step) {
        // Only forward gaps of the wrong length are tallied by length; repeats and backward jumps
        // say nothing about the file's step.
        ++spacings_[gap];
        Add(out, Kind::kStepSpacing, path, lineNo,
            "label " + Quoted(label) + " comes " + std::to_string(gap) +
                " min after the one before it; at " + std::to_string(stepsPerDay_) +
                " steps a day a step is " + std::to_string(step) + " min");
      } else {
        ++regular_;
      }
    }
  }
  // The time moves on even after a backward or repeated label, so one jump gives one finding and
  // not one for every later row. An unreadable label leaves it alone, so at 30 minutes a step the
  // next good label shows a gap of 60.
  if (isTime) {
    previous_ = when;
    havePrevious_ = true;
  }
  firstRow_ = false;
}

// To be called once, after the last row: a second call would add the regular count again and
// repeat the findings.
void ForcingChecker::Finish() {
  if (!active_) return;
  std::vector<Finding>& out = out_;
  const std::string_view path = path_;
  const std::int64_t step = step_;
  const int stepsPerDay = stepsPerDay_;
  // When most steps are of one other length, the rate is what is wrong.
  if (!spacings_.empty()) {
    // Regular steps were counted apart from the map, so they must join it before the largest count
    // is sought; otherwise a single odd gap would outvote thousands of regular ones.
    spacings_[step] += regular_;
    const auto most = std::max_element(spacings_.begin(), spacings_.end(),
                                       [](auto& a, auto& b) { return a.second < b.second; });
    // Only a length that divides the day evenly can be a rate. With hourly labels in a run at 48 a
    // day, 60 wins over 30, the rate is 24 and the suggested setting is 0.
    if (most->first != step && most->first > 0 && 1440 % most->first == 0) {
      const std::int64_t rate = 1440 / most->first;
      Add(out, Kind::kStepsPerDay, path, 0,
          "the labels step by " + std::to_string(most->first) + " min (" + std::to_string(rate) +
              " steps a day), but the run takes " + std::to_string(stepsPerDay) +
              " steps a day: its days and years are cut at the wrong steps (set RunPerDayRadio:" +
              (rate == 48   ? "1"
               : rate == 24 ? "0"
                            : "?") +
              ")");
    }
  }
  const std::int64_t steps = steps_;
  if (steps == 0) return;
  const long perYear = 365L * stepsPerDay;
  // For example, 100 steps at 48 a day make two whole days and leave 4 steps over.
  if (steps % stepsPerDay != 0) {
    Add(out, Kind::kPartialDay, path, lastLine_,
        std::to_string(steps) + " steps are not a whole number of days at " +
            std::to_string(stepsPerDay) + " a day: the last " +
            std::to_string(steps % stepsPerDay) + " steps make no day in the daily file");
  }
  if (steps < perYear) {
    Add(out, Kind::kShortSeries, path, lastLine_,
        std::to_string(steps) + " steps are fewer than one 365-day year (" +
            std::to_string(perYear) + " steps): the annual file will have no rows");
    // Stops here because this finding already covers every day of a series shorter than a year;
    // the leftover-days text below would only say it again.
    return;
  }
  // The run's years are 365 whole days each from the first step; whole
  // days after the last of them are in the daily file but in no year.
  const std::int64_t days = steps / stepsPerDay, left = days % 365;
  if (left == 0) return;
  // Days and steps are numbered from 1. With 800 whole days at 48 steps, 70 are left over: the
  // first is day 731, starting at step 730 * 48 + 1 = 35041, and the last step is 38400.
  const std::int64_t firstDay = days - left + 1, firstStep = (firstDay - 1) * stepsPerDay + 1;
  std::string text = left == 1 ? "day " + std::to_string(firstDay)
                               : "days " + std::to_string(firstDay) + " to " + std::to_string(days);
  text += " (steps " + std::to_string(firstStep) + " to " + std::to_string(days * stepsPerDay);
  if (!yearStart_.empty() || !dayEnd_.empty()) {
    // Count reset `yearStart_` at the first leftover step and set `dayEnd_` at the end of the last
    // whole day, so the two labels bound the same days as the numbers.
    text += ", " + Quoted(yearStart_) + " to " + Quoted(dayEnd_);
  }
  text += left == 1 ? ") falls in no 365-day year: the annual file has no row for it"
                    : ") fall in no 365-day year: the annual file has no row for them";
  text += " (the run's years are 365 days each from the first step)";
  Add(out, Kind::kDaysOutsideYears, path, 0, text);
}

void CheckFluxValues(std::string_view name, const std::vector<double>& flux,
                     const LabelList* labels, int stepsPerDay, std::vector<Finding>& out) {
  ForcingChecker checker(name, stepsPerDay, out);
  for (size_t i = 0; i < flux.size(); ++i) {
    std::string_view label;
    // The label list may be null or shorter than the series; steps beyond its end are checked as
    // unlabelled.
    const bool labelled = labels != nullptr && i < labels->size();
    if (labelled) label = (*labels)[i];
    // Positions count from 1 and take the place of line numbers in the findings, since 0 would be
    // printed as no line at all.
    checker.Step(static_cast<std::int64_t>(i + 1), flux[i], labelled ? &label : nullptr);
  }
  checker.Finish();
}

void CheckForcingText(std::string_view path, std::string_view bytes, int stepsPerDay,
                      std::vector<Finding>& out) {
  ForcingRows rows(bytes);
  if (rows.holdsNul()) CheckNulBytes(path, bytes, out);
  ForcingChecker checker(path, stepsPerDay, rows, out);
  ForcingRow row;
  // Row needs somewhere to put the flux, but this check keeps only the findings.
  double read;
  while (rows.Next(row)) checker.Row(row, &read);
  checker.Finish();
}

// Reads and checks in one pass: the parser hands each row to the checker through the callback,
// which may also supply the flux it has already parsed. Finish has to wait until the parser
// returns, when all rows have been counted.
void ReadForcingText(std::string_view path, std::string_view bytes, int stepsPerDay,
                     ForcingSeries& series, std::vector<Finding>& out, ForcingSeries* spare) {
  ForcingRows rows(bytes);
  if (rows.holdsNul()) CheckNulBytes(path, bytes, out);
  ForcingChecker checker(path, stepsPerDay, rows, out);
  ParseForcingRows(
      rows, series,
      [&checker](const ForcingRow& row, double* read) { return checker.Row(row, read); }, spare);
  checker.Finish();
}

void CheckSettingsText(std::string_view path, std::string_view bytes, std::vector<Finding>& out) {
  CheckNulBytes(path, bytes, out);
  const std::vector<SettingsKey> keys = SettingsKeys();
  // For each key, the line it was seen on; 0 means not seen, which the last loop uses to find
  // missing keys.
  std::vector<std::int64_t> seenAt(keys.size(), 0);
  SettingsLines lines(bytes);
  SettingsLine at;
  while (lines.Next(at)) {
    const std::int64_t lineNo = at.line;
    const std::string_view line = at.text;
    if (TrimBoth(line).empty()) continue;
    if (!at.hasColon) {
      Add(out, Kind::kSettingsNoColon, path, lineNo,
          "line " + Quoted(line) + " holds no ':', so it names no key: it is ignored");
      continue;
    }
    const std::string_view key = at.key, value = at.value;
    // Keys must match exactly, including case. The suggestion below ignores case, so
    // "runperdayradio" is unknown but lies at distance 0 from RunPerDayRadio.
    size_t k = 0;
    while (k < keys.size() && keys[k].key != key) ++k;
    if (k == keys.size()) {
      std::string text = "key " + Quoted(key) + " is not a settings key: the line is ignored";
      // The nearest key within a third of its length (at least 2 edits).
      // A key whose length alone is further off is skipped unmeasured, so a
      // long line costs no more than a short one.
      size_t best = keys.size(), bestDistance = SIZE_MAX;
      for (size_t i = 0; i < keys.size(); ++i) {
        // RunPerDayRadio has 14 letters, so it allows 4 edits; keys shorter than 9 letters allow
        // 2.
        const size_t limit = std::max<size_t>(2, keys[i].key.size() / 3);
        const size_t apart = key.size() > keys[i].key.size() ? key.size() - keys[i].key.size()
                                                             : keys[i].key.size() - key.size();
        if (apart > limit) continue;
        const size_t d = Distance(key, keys[i].key, limit);
        // Distance returns limit + 1 for anything too far, which the first test rejects. On a tie
        // the key listed first is kept.
        if (d <= limit && d < bestDistance) bestDistance = d, best = i;
      }
      if (best < keys.size()) text += " (did you mean '" + keys[best].key + "'?)";
      Add(out, Kind::kSettingsUnknownKey, path, lineNo, text);
      continue;
    }
    if (seenAt[k] != 0) {
      Add(out, Kind::kSettingsRepeatedKey, path, lineNo,
          "key '" + keys[k].key + "' is given again (first on line " + std::to_string(seenAt[k]) +
              "): this line's value is used");
    }
    seenAt[k] = lineNo;
    if (keys[k].number && !WhollyNumber(value)) {
      // The last three keys are shown as integers and the rest as decimals, so the reported value
      // has the form the run reads. This depends on the writer putting its integer keys last.
      Add(out, Kind::kSettingsBadValue, path, lineNo,
          "value " + Quoted(value) + " of '" + keys[k].key +
              "' is not wholly a number: it reads as " +
              (k >= keys.size() - 3 ? FormatD(Atoi(value)) : FormatLf(Atof(value))));
    }
  }
  for (size_t k = 0; k < keys.size(); ++k) {
    if (seenAt[k] == 0) {
      // A class's fraction whose default is 0 (so a class added after the
      // file was written) leaves the run as the file meant it: a note, not
      // a warning on every run of every older file. The sum check still
      // judges the fractions.
      const bool neutral =
          std::any_of(std::begin(kLandCover), std::end(kLandCover), [&](const LandCoverInfo& row) {
            return row.settingsKey == keys[k].key && row.defaultFraction == 0;
          });
      // A missing key has no line to point to, so the finding is for the whole file.
      Add(out, Kind::kSettingsMissingKey, path, 0,
          "key '" + keys[k].key + "' is missing: its default " +
              (keys[k].defaultValue.empty() ? "(empty)" : keys[k].defaultValue) + " is used",
          neutral);
    }
  }
}

// Compares each class's fraction with its number of parameter sets. The two findings exclude each
// other, one needing no sets and the other at least one; a class with neither a share nor sets
// gets none.
void CheckClassSets(std::string_view path, const RunSettings& settings,
                    const std::array<long, kClassCount>& sets, std::vector<Finding>& out) {
  for (LandCoverClass c : kAllClasses) {
    const double f = settings.fractionOf(c);
    const std::string tag(Info(c).parameterTag);
    if (f > 0 && FlagSelects(settings, c) && sets[Index(c)] == 0) {
      Add(out, Kind::kClassWithoutSets, path, 0,
          "class " + tag + " has a fraction of " + FormatLf(f) +
              " but no set in this file: it is left out of every member, so G lacks its share");
    } else if (sets[Index(c)] > 0 && (!(f > 0) || !FlagSelects(settings, c))) {
      Add(out, Kind::kUnusedSets, path, 0,
          "class " + tag + " has " + std::to_string(sets[Index(c)]) + " set(s) here but " +
              (f > 0 ? "does not take part in this run (DetailedVegetation)" : "a fraction of 0") +
              ": they do not change the result",
          /*note=*/true);
    }
  }
}

// Runs the real reader into a library that is thrown away, so check and run judge the file by the
// same code; the result and message are dropped and only the findings remain.
void CheckParameterText(std::string_view path, std::string_view bytes, const RunSettings& settings,
                        std::vector<Finding>& out) {
  ParameterLibrary library;
  std::string message;
  ReadParameterText(path, bytes, settings, library, &message, out);
}

// Fills `library` up to the first set line that fails to parse. On false it still holds the sets
// before that line, so the caller must not take it as complete.
bool ReadParameterText(std::string_view path, std::string_view bytes, const RunSettings& settings,
                       ParameterLibrary& library, std::string* message, std::vector<Finding>& out) {
  CheckNulBytes(path, bytes, out);
  library.clear();
  // Set lines per class, the reader's own lines; the reader stops at the
  // first bad one, the count goes on.
  std::array<long, kClassCount> sets{};
  bool ok = true;
  ParameterLines lines(bytes);
  ParameterLine line;
  CoefficientSet set;
  while (lines.Next(line)) {
    // Counted before the test of `ok`, so a bad line and those after it still count. Otherwise one
    // bad line would make later classes look as if they had no sets.
    ++sets[Index(line.cls)];
    if (!ok) continue;
    if (ParseSetLine(line, set, message)) {
      library.list(line.cls).push_back(set);
    } else {
      ok = false;
    }
  }
  CheckClassSets(path, settings, sets, out);
  return ok;
}

std::string FormatFindings(std::string_view program, const std::vector<Finding>& findings,
                           int perKind) {
  std::map<Kind, long> total, shown;
  // Totals are needed before any text is written, because the "more" line appears where the first
  // suppressed finding would have stood.
  for (const Finding& f : findings) ++total[f.kind];
  std::string text;
  for (const Finding& f : findings) {
    long& n = shown[f.kind];
    // With a limit of 3 and 10 findings of a kind, three are printed in full, the fourth becomes
    // "7 more", and the count then passes the limit and silences the rest. The limit is shared by
    // all files in the list, and by notes and warnings of the same kind.
    if (n > perKind) continue;
    const std::string head = std::string(program) + (f.note ? ": note: " : ": warning: ") + f.file;
    if (n == perKind) {
      text += head + ": " + std::to_string(total[f.kind] - perKind) + " more of this kind (" +
              std::string(KindName(f.kind)) + ")\n";
    } else {
      text +=
          head + (f.line > 0 ? ":" + std::to_string(f.line) : std::string()) + ": " + f.text + "\n";
    }
    ++n;
  }
  return text;
}

long CountWarnings(const std::vector<Finding>& findings) {
  return std::count_if(findings.begin(), findings.end(), [](const Finding& f) { return !f.note; });
}

std::string DescribeFractionSum(const RunSettings& settings, bool* passes) {
  // The run's own orders and association: each group left to right, then
  // the detailed group before the others or the aggregate one after them.
  std::string text;
  // Adds one group to the text and to its own partial sum. Floating-point addition depends on
  // order, so a sum close to the tolerance could be judged differently if the terms were
  // rearranged.
  auto add = [&](const auto& order, double* sum) {
    for (size_t i = 0; i < order.size(); ++i) {
      const LandCoverClass c = order[i];
      *sum = i == 0 ? settings.fractionOf(c) : *sum + settings.fractionOf(c);
      if (!text.empty()) text += " + ";
      text += std::string(Info(c).parameterTag) + " " + FormatLf(settings.fractionOf(c));
    }
  };
  double always = 0, vegetation = 0, sum = 0;
  if (settings.detailedVegetation != 0) {
    add(kDetailedSumOrder, &vegetation);
    add(kAlwaysSumOrder, &always);
    // The two partial sums are added as wholes; one running total over both groups could round
    // differently.
    sum = vegetation + always;
  } else {
    add(kAlwaysSumOrder, &always);
    add(kAggregateSumOrder, &vegetation);
    sum = always + vegetation;
  }
  // NaN needs its own test because every comparison with it is false, so the negated one would let
  // it pass. A sum of 0.9995 passes, while 0.9985 is off by 0.0015 and fails.
  const bool ok = !std::isnan(sum) && !(std::fabs(1.0 - sum) > 0.001);
  // The verdict is optional: a caller that wants only the text may pass null.
  if (passes) *passes = ok;
  return text + " = " + FormatLf(sum) +
         (ok ? " (within 0.001 of 1)" : " (not within 0.001 of 1: the run stops)");
}

}  // namespace qsf::checks
