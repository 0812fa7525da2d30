/*
 * Turns label text into a count of minutes and back, going through a day count in which a day is
 * 1440 minutes. Parsing walks one position through the text with small readers that advance only
 * on success, then leaves the range checks to MinutesOf. Formatting splits the count into day and
 * time of day, rounding down so that times before 1970 come out right.
 */
#include "files/time_label.h"

#include <cstdio>

namespace qsf {
namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Indexes by month, so the caller must have checked that it is 1 to 12.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `count` digits at `*pos`.
bool Digits(std::string_view s, size_t* pos, int count, int* value) {
  if (*pos + count > s.size()) return false;
  int v = 0;
  for (int i = 0; i < count; ++i) {
    const char c = s[*pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *pos += count;
  *value = v;
  return true;
}

bool Char(std::string_view s, size_t* pos, char c) {
  if (*pos >= s.size() || s[*pos] != c) return false;
  ++*pos;
  return true;
}

std::string_view Unwrap(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  // Blanks go first, so quotes are found inside them; blanks inside the quotes stay and make the
  // label fail.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

std::int64_t DaysFromCivil(int year, int month, int day) {
  // Howard Hinnant's days_from_civil.
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2);
  // Rounds down for negative years too: January of year 0 gives y = -1, era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Years are counted from March, which puts the leap day last. For 1970-01-01, y is 1969, era 4,
  // yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is 719468, so the result is 0.
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t days, int* year, int* month, int* day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  // Takes out leap days before dividing. Day 1460 of an era is a 29 February: 1460 / 365 would
  // give year 4, but (1460 - 1) / 365 gives 3.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (m <= 2));
  *month = m;
  *day = d;
}

bool MinutesOf(int year, int month, int day, int hour, int minute, std::int64_t* minutes) {
  // The month is tested first because DaysInMonth uses it as an index.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  // 24:00 gives the same count as 00:00 of the next day, and is formatted as the latter.
  if (hour < 0 || hour > 24 || minute < 0 || minute > 59 || (hour == 24 && minute != 0)) {
    return false;
  }
  *minutes = DaysFromCivil(year, month, day) * 1440 + hour * 60 + minute;
  return true;
}

bool ParseTimeLabel(std::string_view text, std::int64_t* minutes) {
  const std::string_view s = Unwrap(text);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  size_t p = 0;
  // YYYYMMDDHHMM
  if (s.size() == 12 && Digits(s, &p, 4, &y) && Digits(s, &p, 2, &mo) && Digits(s, &p, 2, &d) &&
      Digits(s, &p, 2, &h) && Digits(s, &p, 2, &mi)) {
    // Twelve digits settle the shape, so a bad month or hour fails here without trying the others.
    return MinutesOf(y, mo, d, h, mi, minutes);
  }
  // YYYY/MM/DD HH:MM and YYYY-MM-DD[T ]HH:MM[:SS[.fff]][Z]
  p = 0;
  if (Digits(s, &p, 4, &y) && p < s.size() && (s[p] == '/' || s[p] == '-')) {
    const char sep = s[p++];
    if (!Digits(s, &p, 2, &mo) || !Char(s, &p, sep) || !Digits(s, &p, 2, &d)) return false;
    if (p >= s.size() || (s[p] != ' ' && !(sep == '-' && s[p] == 'T'))) return false;
    ++p;
    if (!Digits(s, &p, 2, &h) || !Char(s, &p, ':') || !Digits(s, &p, 2, &mi)) return false;
    if (sep == '-') {
      int sec = 0;
      if (Char(s, &p, ':')) {
        if (!Digits(s, &p, 2, &sec) || sec != 0) return false;
        if (Char(s, &p, '.')) {
          while (p < s.size() && s[p] == '0') ++p;
        }
      }
      // The result is ignored because the Z is optional and shifts nothing.
      Char(s, &p, 'Z');
    }
    // Leftover text fails the label, such as the 5 in "00:30:00.5", where the loop over zeros
    // stops.
    return p == s.size() && MinutesOf(y, mo, d, h, mi, minutes);
  }
  // DD/MM/YYYY HH:MM
  p = 0;
  if (Digits(s, &p, 2, &d) && Char(s, &p, '/') && Digits(s, &p, 2, &mo) && Char(s, &p, '/') &&
      Digits(s, &p, 4, &y) && Char(s, &p, ' ') && Digits(s, &p, 2, &h) && Char(s, &p, ':') &&
      Digits(s, &p, 2, &mi) && p == s.size()) {
    return MinutesOf(y, mo, d, h, mi, minutes);
  }
  return false;
}

std::string FormatTimeLabel(std::int64_t minutes) {
  // Division truncates toward zero, so negatives are rounded down by hand: -1 gives day -1 and
  // minute 1439, which is 1969/12/31 23:59.
  std::int64_t days = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
  const int inDay = static_cast<int>(minutes - days * 1440);
  int y, m, d;
  CivilFromDays(days, &y, &m, &d);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d", y, m, d, inDay / 60, inDay % 60);
  return buf;
}

std::string FormatClock(std::int64_t minutes) {
  std::int64_t inDay = minutes % 1440;
  // The remainder keeps the sign of the count: -30 becomes 1410, or 23:30.
  if (inDay < 0) inDay += 1440;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(inDay / 60),
                static_cast<int>(inDay % 60));
  return buf;
}

}  // namespace qsf
