// Time labels read as dates and times, for the checks and the importer.
//
// The run itself never parses a label (it is text to be copied through);
// these functions only let the checks see what the labels say and the
// importer write them. Times are whole minutes counted from 1970-01-01
// 00:00 on a plain proleptic Gregorian calendar, without time zones: a
// file's labels are taken in the file's own zone.
#ifndef QSF_FILES_TIME_LABEL_H_
#define QSF_FILES_TIME_LABEL_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qsf {

// Days from 1970-01-01 to the given date (negative before it).
std::int64_t DaysFromCivil(int year, int month, int day);
// The date of a day count from DaysFromCivil.
void CivilFromDays(std::int64_t days, int* year, int* month, int* day);

// True when year, month (1-12), day (in that month), hour (0-24; 24 only
// with minute 0) and minute (0-59) name a moment; `minutes` is then set.
bool MinutesOf(int year, int month, int day, int hour, int minute, std::int64_t* minutes);

// Reads a label in one of the shapes files come in, with surrounding
// blanks and one pair of double quotes allowed:
//   YYYY/MM/DD HH:MM       (the QSF input file's own)
//   YYYY-MM-DD[T ]HH:MM[:SS[.fff]][Z]   (ISO 8601; seconds must be 0)
//   YYYYMMDDHHMM           (flux-network time stamps)
//   DD/MM/YYYY HH:MM       (spreadsheets)
// False when the text is none of these or names no moment.
bool ParseTimeLabel(std::string_view text, std::int64_t* minutes);

// ParseTimeLabel for one label after another: a label in the input file's
// own shape, "YYYY/MM/DD HH:MM" exactly, of the same day as the last such
// label costs the reading of its clock alone (a day's steps share the
// date). Every answer is ParseTimeLabel's.
class TimeLabelReader {
 public:
  bool Read(std::string_view text, std::int64_t* minutes);

 private:
  char day_[10] = {};  // "YYYY/MM/DD" of the day held, when one is
  bool holdsDay_ = false;
  std::int64_t dayStart_ = 0;  // its minutes at 00:00
};

inline bool TimeLabelReader::Read(std::string_view s, std::int64_t* minutes) {
  auto digit = [&](size_t i) { return static_cast<unsigned>(s[i]) - unsigned{'0'}; };
  if (s.size() != 16 || s[4] != '/' || s[7] != '/' || s[10] != ' ' || s[13] != ':') {
    return ParseTimeLabel(s, minutes);
  }
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15}) {
    if (digit(i) > 9) return ParseTimeLabel(s, minutes);
  }
  // In this shape there is nothing to unwrap and only this reading of it.
  if (!holdsDay_ || std::memcmp(day_, s.data(), sizeof day_) != 0) {
    const int y = static_cast<int>(digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3));
    const int mo = static_cast<int>(digit(5) * 10 + digit(6));
    const int d = static_cast<int>(digit(8) * 10 + digit(9));
    std::int64_t start;
    if (!MinutesOf(y, mo, d, 0, 0, &start)) return false;  // no such day
    std::memcpy(day_, s.data(), sizeof day_);
    holdsDay_ = true;
    dayStart_ = start;
  }
  const int h = static_cast<int>(digit(11) * 10 + digit(12));
  const int mi = static_cast<int>(digit(14) * 10 + digit(15));
  if (h > 24 || mi > 59 || (h == 24 && mi != 0)) return false;
  *minutes = dayStart_ + h * 60 + mi;
  return true;
}

// "YYYY/MM/DD HH:MM", the input file's label.
std::string FormatTimeLabel(std::int64_t minutes);
// "HH:MM" of the time of day.
std::string FormatClock(std::int64_t minutes);

}  // namespace qsf

#endif  // QSF_FILES_TIME_LABEL_H_
