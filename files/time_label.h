// Time labels read as dates and times, for the checks and the importer.
//
// The run itself never parses a label (it is text to be copied through);
// these functions only let the checks see what the labels say and the
// importer write them. Times are whole minutes counted from 1970-01-01
// 00:00 on a plain proleptic Gregorian calendar, without time zones: a
// file's labels are taken in the file's own zone.
#ifndef QSF_FILES_TIME_LABEL_H_
#define QSF_FILES_TIME_LABEL_H_

#include <bit>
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
  // "YYYY/MM/" and "DD" of the day held, when one is, as Read loads them.
  std::uint64_t date_ = 0, day_ = 0;
  bool holdsDay_ = false;
  std::int64_t dayStart_ = 0;  // its minutes at 00:00
};

namespace detail {

// Eight bytes as a word in memory order.
constexpr std::uint64_t LabelWord(const char (&bytes)[9]) {
  std::uint64_t word = 0;
  for (int i = 0; i < 8; ++i) {
    const int at = std::endian::native == std::endian::little ? i : 7 - i;
    word |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * at);
  }
  return word;
}

// Whether `word`, against the shape `zeros` ('0' where a digit goes),
// holds a digit at each '0' and the shape's own byte elsewhere
// (`separators`: all ones there).
constexpr bool FitsShape(std::uint64_t word, std::uint64_t zeros, std::uint64_t separators) {
  const std::uint64_t x = word ^ zeros;  // each digit 0-9, each separator 0
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  return (x & separators) == 0 && (((x + kOnes * 0x76) | x) & (kOnes * 0x80)) == 0;
}

}  // namespace detail

inline bool TimeLabelReader::Read(std::string_view s, std::int64_t* minutes) {
  if (s.size() != 16) return ParseTimeLabel(s, minutes);
  std::uint64_t date, clock;  // "YYYY/MM/" and "DD HH:MM"
  std::memcpy(&date, s.data(), 8);
  std::memcpy(&clock, s.data() + 8, 8);
  if (!detail::FitsShape(date, detail::LabelWord("0000/00/"),
                         detail::LabelWord("\0\0\0\0\xff\0\0\xff")) ||
      !detail::FitsShape(clock, detail::LabelWord("00 00:00"),
                         detail::LabelWord("\0\0\xff\0\0\xff\0\0"))) {
    return ParseTimeLabel(s, minutes);
  }
  // In this shape there is nothing to unwrap and only this reading of it.
  auto digit = [&](size_t i) { return static_cast<int>(s[i] - '0'); };
  const std::uint64_t day = clock & detail::LabelWord("\xff\xff\0\0\0\0\0\0");
  if (!holdsDay_ || date != date_ || day != day_) {
    const int y = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3);
    const int mo = digit(5) * 10 + digit(6);
    const int d = digit(8) * 10 + digit(9);
    std::int64_t start;
    if (!MinutesOf(y, mo, d, 0, 0, &start)) return false;  // no such day
    date_ = date;
    day_ = day;
    holdsDay_ = true;
    dayStart_ = start;
  }
  const int h = digit(11) * 10 + digit(12);
  const int mi = digit(14) * 10 + digit(15);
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
