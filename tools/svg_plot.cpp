/*
 * Draws a figure of time series as an SVG picture held in one string, and converts text in other
 * character sets to UTF-8. ResultFigure turns model results into one band and two lines; RenderSvg
 * finds the value range, builds a Scale that maps steps and values to canvas units, and appends
 * grid, ticks, bands, lines, frame and legend in paint order. BandPath and LinePath leave gaps
 * where values are missing and thin dense data to what a pixel column can show. Label text goes
 * through Escape, which also repairs bad UTF-8.
 */
#include "tools/svg_plot.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#endif

namespace qsf::plot {
namespace {

// Canvas and plot area, in SVG user units (pixels at 100 %).
constexpr double kWidth = 1000, kHeight = 460;
// The top margin holds the title, the subtitle and the legend row; the bottom one holds two rows
// of tick text and the axis title. What remains for the plot is 904 by 322 units, so a change here
// must leave room for the fixed text offsets in RenderSvg.
constexpr double kLeft = 72, kRight = 24, kTop = 80, kBottom = 58;
constexpr double kPlotW = kWidth - kLeft - kRight;
constexpr double kPlotH = kHeight - kTop - kBottom;

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The one test of whether a value is drawn: neither the missing marker nor an infinity or NaN. The
// value range and the paths both rely on it, so such a value can neither stretch the axis nor
// reach the path data.
bool Present(double v) { return !IsMissing(v) && std::isfinite(v); }

// Locale-free fixed notation (the process locale must not turn "1.5" into
// "1,5" inside the picture).
void AppendNumber(std::string& out, double v, int decimals = 1) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  // A small negative value such as -0.04 rounds to "-0.0"; the sign is dropped so that labels and
  // coordinates show a plain zero. The three spellings cover 0, 1 and 2 decimals, the counts used
  // in this file.
  if (text == "-0" || text == "-0.0" || text == "-0.00") text.remove_prefix(1);
  out.append(text);
}

std::string Number(double v, int decimals = 1) {
  std::string s;
  AppendNumber(s, v, decimals);
  return s;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at the start of `text`, or 0 (an
// overlong form, a surrogate, beyond U+10FFFF, cut short, or a stray byte).
size_t Utf8SequenceLength(std::string_view text) {
  // Returns 0 for empty input too, so a caller that loops on this length must test for the end
  // itself, as ValidUtf8 does.
  if (text.empty()) return 0;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t n;
  // Most lead bytes allow any continuation byte second. Four narrow it: E0 and F0 raise the lower
  // bound to shut out overlong forms, ED lowers the upper bound to shut out surrogates, and F4
  // does so to stop at U+10FFFF. Lead bytes C0 and C1 could only begin overlong forms and fall
  // through to 0.
  unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The size test must come first, since b(1) and the loop below index without a check of their
  // own.
  if (text.size() < n || b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return n;
}

// Valid UTF-8 kept, every other byte replaced.
std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const size_t n = Utf8SequenceLength(text);
    if (n == 0) {
      out += kReplacement;
      // Only one byte is dropped, so a sequence cut short costs one mark per byte and the next
      // valid character is still found.
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, n));
      text.remove_prefix(n);
    }
  }
  return out;
}

// Makes text fit for both XML content and a double-quoted attribute. The repair to valid UTF-8
// comes first, because the picture declares that encoding and a strict XML parser rejects a file
// with a stray byte.
std::string Escape(std::string_view raw) {
  const std::string text = ValidUtf8(raw);
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control bytes are not allowed in XML text.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
  }
  return out;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long DaysFromCivil(int y, int m, int d) {
  // Years are counted from March, which puts the leap day at the end; January and February
  // therefore belong to the year before. 1970-01-01 becomes year 1969 with day-of-year 306, giving
  // 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Division truncates towards zero, so a negative year is shifted by 399 first to round down:
  // year -1 lands in era -1 with yoe 399, which keeps yoe within 0 to 399.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Linear map from steps and values to canvas units. Y is turned over because SVG y grows
// downwards: y1 lands on the top edge and y0 on the bottom one. Both ranges must be wider than
// zero, which RenderSvg sees to before it builds one.
struct Scale {
  double x0, x1, y0, y1;
  double X(double x) const { return kLeft + (x - x0) / (x1 - x0) * kPlotW; }
  double Y(double y) const { return kTop + (y1 - y) / (y1 - y0) * kPlotH; }
};

// A tick step of 1, 2 or 5 times a power of ten giving about `count` ticks.
double NiceStep(double span, int count) {
  // Written as a negated test so that a NaN span also gives 1, not only zero or a negative one.
  if (!(span > 0)) return 1;
  const double raw = span / count;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  // A span of 50 with 7 ticks gives raw 7.14 and p 1; 1, 2 and 5 are too small, so the step is 10.
  // The result is rounded up from raw, so ticks come out fewer than asked rather than more.
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * p >= raw) return m * p;
  }
  return 10 * p;
}

struct Tick {
  double x;  // in steps
  std::string text;
  bool major = false;  // gets a second line (the year) or a stronger grid line
  std::string second;
};

// Ticks from the time labels, or day numbers when they do not read as dates.
std::vector<Tick> TimeTicks(const Figure& f, bool* dated) {
  std::vector<Tick> ticks;
  const long n = f.steps;
  std::vector<CivilTime> times(f.timeLabels.size());
  std::vector<bool> ok(f.timeLabels.size());
  // Labels count as dates only if there are at least n of them, the first and the n-th parse, and
  // the number parsed reaches nine tenths of n: 48 steps need 44. A few bad labels thus cost no
  // more than their own ticks. The length is tested first because ok[n - 1] depends on it.
  long parsed = 0;
  for (size_t i = 0; i < f.timeLabels.size(); ++i) {
    ok[i] = ParseTimeLabel(f.timeLabels[i], &times[i]);
    parsed += ok[i];
  }
  *dated = n > 0 && static_cast<long>(f.timeLabels.size()) >= n && ok[0] && ok[n - 1] &&
           parsed * 10 >= n * 9;
  // The floor of 1 keeps a zero stepsPerDay from dividing by zero.
  const double days = static_cast<double>(n) / std::max(1, f.stepsPerDay);
  if (!*dated) {
    const double step = NiceStep(days, 8);
    // The small allowance keeps the last tick when repeated addition of a fractional step ends
    // just above the total.
    for (double d = 0; d <= days + 1e-9; d += step) {
      ticks.push_back({d * f.stepsPerDay, Number(d, step < 1 ? 1 : 0), false, ""});
    }
    return ticks;
  }
  // Months over long series, some days over weeks, hours within a day or two.
  enum { kYears, kMonthsMode, kDaysMode, kHoursMode } mode;
  int every = 1;
  if (days > 6 * 366) {
    mode = kYears;
    // More than six years over 8 ticks gives at least 0.75, which NiceStep rounds up to 1, so the
    // cast cannot yield 0 and the modulo below is defined. Twenty years give 2.5 and hence a tick
    // in years divisible by 5.
    every = static_cast<int>(NiceStep(days / 365, 8));
  } else if (days > 75) {
    mode = kMonthsMode;
    every = days > 3 * 366 ? 6 : days > 2 * 366 ? 3 : days > 400 ? 2 : 1;
  } else if (days > 2.5) {
    mode = kDaysMode;
    every = days > 40 ? 7 : days > 20 ? 5 : days > 9 ? 2 : 1;
  } else {
    mode = kHoursMode;
    every = days > 1.25 ? 6 : 3;
  }
  // The key numbers the calendar unit a step falls in, and a tick can arise only where it changes.
  // With half-hour steps 10:00 and 10:30 share a key, so the hour is labelled once. The starting
  // value matches no real key, so the first parsed step counts as a change.
  long previousKey = std::numeric_limits<long>::min();
  bool first = true;
  for (long i = 0; i < n; ++i) {
    if (!ok[i]) continue;
    const CivilTime& t = times[i];
    long key;
    bool want;
    // The tick stands at the middle of its step, which spans i to i + 1 on the axis.
    Tick tick{i + 0.5, "", false, ""};
    switch (mode) {
      case kYears:
        key = t.year;
        want = t.year % every == 0;
        tick.text = std::to_string(t.year);
        break;
      case kMonthsMode:
        key = t.year * 12L + t.month - 1;
        want = (t.month - 1) % every == 0;
        tick.text = kMonths[t.month - 1];
        tick.major = t.month == 1;
        tick.second = std::to_string(t.year);
        break;
      case kDaysMode:
        key = DaysFromCivil(t.year, t.month, t.day);
        // Calendar days of the month, restarting each month.
        want = every == 1 || ((t.day - 1) % every == 0 && t.day <= 28 - every / 2);
        // Weekly ticks are fixed at days 1, 8, 15 and 22, leaving out the 29th, which would crowd
        // the 1st of the next month. The rule above does the same for the other spacings: every 5
        // days stops at the 26th, every 2 days at the 27th.
        if (every == 7) want = t.day == 1 || t.day == 8 || t.day == 15 || t.day == 22;
        tick.text = std::string(kMonths[t.month - 1]) + " " + std::to_string(t.day);
        tick.major = t.day == 1;
        break;
      case kHoursMode:
        key = DaysFromCivil(t.year, t.month, t.day) * 24 + t.hour;
        want = t.hour % every == 0;
        tick.text = (t.hour < 10 ? "0" : "") + std::to_string(t.hour) + ":00";
        tick.major = t.hour == 0;
        tick.second = std::string(kMonths[t.month - 1]) + " " + std::to_string(t.day);
        break;
    }
    if (key != previousKey) {
      // The first label only names a boundary when the series starts on one.
      const bool atBoundary = !first || (mode == kMonthsMode ? t.day == 1 && t.hour == 0
                                         : mode == kYears    ? t.month == 1 && t.day == 1
                                         : mode == kDaysMode ? t.hour == 0
                                                             : t.minute == 0);
      if (want && atBoundary) ticks.push_back(tick);
      // Stored even when no tick was made. A series that starts on 15 June gets no "Jun" in the
      // middle of the month, and the later June steps must not bring it back; its first tick is 1
      // July.
      previousKey = key;
    }
    first = false;
  }
  // The year goes under the first month tick and under each January.
  if (mode == kMonthsMode && !ticks.empty()) ticks.front().major = true;
  // In the same way the date goes under the first hour tick and under each midnight.
  if (mode == kHoursMode && !ticks.empty()) ticks.front().major = true;
  return ticks;
}

// Screen points of consecutive present values, cut at every gap. Within one
// pixel column only the first, lowest, highest and last points are kept,
// which draws the same picture with a fraction of the points.
struct Point {
  double x, y;
};

// Sample i lies at offset + i * spacing on the step axis, so daily and per-step series share one
// Scale. No returned run is empty, which lets LinePath read run[0] unchecked.
std::vector<std::vector<Point>> Runs(const std::vector<double>& y, double offset, double spacing,
                                     const Scale& s) {
  std::vector<std::vector<Point>> runs;
  std::vector<Point> run;     // the current run, columns before this one reduced
  std::vector<Point> column;  // points of the current pixel column
  long columnIndex = std::numeric_limits<long>::min();
  auto flushColumn = [&] {
    if (column.size() <= 4) {
      run.insert(run.end(), column.begin(), column.end());
    } else {
      size_t lo = 0, hi = 0;
      for (size_t k = 0; k < column.size(); ++k) {
        if (column[k].y > column[lo].y) lo = k;  // screen y grows downwards
        if (column[k].y < column[hi].y) hi = k;
      }
      // Sorting the four indexes puts the points back in time order, and equal ones are then
      // skipped. Screen heights 5, 9, 1, 6, 7 give first 0, lowest 1, highest 2 and last 4, so
      // only the fourth point goes.
      size_t keep[] = {0, lo, hi, column.size() - 1};
      std::sort(std::begin(keep), std::end(keep));
      for (size_t k = 0; k < 4; ++k) {
        if (k == 0 || keep[k] != keep[k - 1]) run.push_back(column[keep[k]]);
      }
    }
    column.clear();
  };
  // Closes the run at a gap or at the end. The column index is reset so that the next point opens
  // a fresh column even if it falls in the same pixel column as the last one before the gap.
  auto flushRun = [&] {
    flushColumn();
    if (!run.empty()) runs.push_back(std::move(run));
    run.clear();
    columnIndex = std::numeric_limits<long>::min();
  };
  for (size_t i = 0; i < y.size(); ++i) {
    if (!Present(y[i])) {
      flushRun();
      continue;
    }
    const Point p{s.X(offset + static_cast<double>(i) * spacing), s.Y(y[i])};
    const long c = static_cast<long>(std::floor(p.x));
    if (c != columnIndex) {
      flushColumn();
      columnIndex = c;
    }
    column.push_back(p);
  }
  flushRun();
  return runs;
}

void AppendPoint(std::string& d, char command, const Point& p) {
  d += command;
  AppendNumber(d, p.x);
  d += ',';
  AppendNumber(d, p.y);
}

std::string LinePath(const Line& line, const Scale& s) {
  std::string d;
  for (const auto& run : Runs(line.y, line.offset, line.spacing, s)) {
    // Each run starts with its own move command, so no stroke crosses a gap.
    AppendPoint(d, 'M', run[0]);
    if (run.size() == 1) {
      d += "h0.6";  // a lone value still shows as a dot
      continue;
    }
    for (size_t k = 1; k < run.size(); ++k) AppendPoint(d, 'L', run[k]);
  }
  return d;
}

// One closed outline per stretch where both edges are present, with the
// widest extent of each pixel column.
std::string BandPath(const Band& band, const Scale& s) {
  std::string d;
  const size_t n = std::min(band.lower.size(), band.upper.size());
  struct Column {
    double x, top, bottom;
  };
  std::vector<Column> cols;
  // Traces the top edge from left to right, then the bottom edge back, and closes the shape. A
  // lone column has no width and would not show when filled, so it is doubled 0.6 units further
  // right.
  auto flush = [&] {
    if (cols.empty()) return;
    if (cols.size() == 1) cols.push_back({cols[0].x + 0.6, cols[0].top, cols[0].bottom});
    AppendPoint(d, 'M', {cols[0].x, cols[0].top});
    for (size_t k = 1; k < cols.size(); ++k) AppendPoint(d, 'L', {cols[k].x, cols[k].top});
    for (size_t k = cols.size(); k-- > 0;) AppendPoint(d, 'L', {cols[k].x, cols[k].bottom});
    d += 'Z';
    cols.clear();
  };
  long column = std::numeric_limits<long>::min();
  for (size_t i = 0; i < n; ++i) {
    if (!Present(band.lower[i]) || !Present(band.upper[i])) {
      flush();
      column = std::numeric_limits<long>::min();
      continue;
    }
    const double x = s.X(band.offset + static_cast<double>(i) * band.spacing);
    // Taking the larger and the smaller value keeps top above bottom even where lower and upper
    // are swapped.
    const double top = s.Y(std::max(band.lower[i], band.upper[i]));
    const double bottom = s.Y(std::min(band.lower[i], band.upper[i]));
    const long c = static_cast<long>(std::floor(x));
    // Samples in one pixel column merge into its widest extent: the smallest screen y for the top,
    // the largest for the bottom. The column keeps the x of its first sample.
    if (c == column && !cols.empty()) {
      cols.back().top = std::min(cols.back().top, top);
      cols.back().bottom = std::max(cols.back().bottom, bottom);
    } else {
      cols.push_back({x, top, bottom});
      column = c;
    }
  }
  flush();
  return d;
}

// Only the text itself is escaped; anchor and extra are put in as they stand and must already be
// well-formed attribute text.
void Text(std::string& svg, double x, double y, std::string_view anchor, std::string_view text,
          std::string_view extra = "") {
  svg += "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" text-anchor=\"";
  svg += anchor;
  svg += "\"";
  if (!extra.empty()) {
    svg += ' ';
    svg += extra;
  }
  svg += ">" + Escape(text) + "</text>\n";
}

}  // namespace

// Reads year, month and day with one repeated separator ('/', '-' or '.'), then an optional hour
// and minute. Seconds and other trailing text are ignored. *time is written only on success, so a
// caller's value survives a failed parse.
bool ParseTimeLabel(std::string_view text, CivilTime* time) {
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  // Takes digits up to maxDigits and fails if fewer than minDigits were there. pos moves on even
  // when it fails, so a caller that wants to go on must restore it.
  auto number = [&](int minDigits, int maxDigits, int* out) {
    size_t start = pos;
    int v = 0;
    while (pos < text.size() && pos - start < static_cast<size_t>(maxDigits) && text[pos] >= '0' &&
           text[pos] <= '9') {
      v = v * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos - start < static_cast<size_t>(minDigits)) return false;
    *out = v;
    return true;
  };
  CivilTime t;
  if (!number(4, 4, &t.year) || pos >= text.size()) return false;
  const char sep = text[pos];
  if (sep != '/' && sep != '-' && sep != '.') return false;
  ++pos;
  if (!number(1, 2, &t.month) || pos >= text.size() || text[pos] != sep) return false;
  ++pos;
  if (!number(1, 2, &t.day)) return false;
  if (t.month < 1 || t.month > 12 || t.day < 1) return false;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The table gives February 29 days, and this test takes the last one back in common years:
  // 2024-02-29 passes and 2023-02-29 does not.
  const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  if (t.day > kDays[t.month - 1] || (t.month == 2 && t.day == 29 && !leap)) return false;
  if (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T')) {
    size_t save = pos;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T')) ++pos;
    if (number(1, 2, &t.hour) && pos < text.size() && text[pos] == ':') {
      ++pos;
      // Hour 24 is let through, as some series write the end of a day that way.
      if (!number(2, 2, &t.minute) || t.hour > 24 || t.minute > 59) return false;
    } else {
      pos = save;
      // Digits with no colon after them are not a time: "2020-01-05 7" still parses, as that day
      // at hour 0.
      t.hour = t.minute = 0;
    }
  } else if (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    return false;  // a day of three digits
  }
  *time = t;
  return true;
}

std::string RenderSvg(const Figure& f) {
  // Value range over everything drawn.
  double lo = std::numeric_limits<double>::infinity();
  // The range starts inside out, so if nothing is present lo stays above hi, and that is how an
  // empty figure is recognised below.
  double hi = -lo;
  auto widen = [&](const std::vector<double>& v) {
    for (double y : v) {
      if (Present(y)) {
        lo = std::min(lo, y);
        hi = std::max(hi, y);
      }
    }
  };
  for (const Band& b : f.bands) {
    // Counts a band only where both edges are present, the same rule BandPath draws by, so a lone
    // edge does not stretch the axis.
    for (size_t i = 0; i < std::min(b.lower.size(), b.upper.size()); ++i) {
      if (Present(b.lower[i]) && Present(b.upper[i])) {
        lo = std::min({lo, b.lower[i], b.upper[i]});
        hi = std::max({hi, b.lower[i], b.upper[i]});
      }
    }
  }
  for (const Line& l : f.lines) widen(l.y);
  const bool empty = !(lo <= hi);
  if (empty) {
    lo = -1;
    hi = 1;
  }
  // A constant series would give a range of no height and a division by zero in Scale::Y; a
  // constant 5 is shown on an axis around 4 to 6.
  if (hi - lo < 1e-9) {
    lo -= 1;
    hi += 1;
  }
  // The axis ends are moved out to whole steps so that grid lines fall on both edges: values from
  // -3 to 47 give a step of 10 and an axis from -10 to 50.
  const double yStep = NiceStep(hi - lo, 7);
  const double y0 = std::floor(lo / yStep) * yStep;
  const double y1 = std::ceil(hi / yStep) * yStep;
  const Scale s{0, static_cast<double>(std::max(1L, f.steps)), y0, y1};

  std::string svg;
  svg.reserve(1 << 16);
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(kWidth, 0) + "\" height=\"" +
         Number(kHeight, 0) + "\" viewBox=\"0 0 " + Number(kWidth, 0) + " " + Number(kHeight, 0) +
         "\" font-family=\"DejaVu Sans, Arial, Helvetica, sans-serif\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  Text(svg, kLeft, 24, "start", f.title, "font-size=\"16\" font-weight=\"bold\"");
  if (!f.subtitle.empty())
    Text(svg, kLeft, 44, "start", f.subtitle, "font-size=\"12\" fill=\"#444444\"");

  // Grid and y axis.
  svg += "<g font-size=\"11\" fill=\"#333333\">\n";
  // Rounding builds up as steps are added, so the loop allows a millionth of a step, or the top
  // grid line could go missing. A value that close to zero is made exactly 0, which gives it the
  // darker line and a clean label.
  for (double y = y0; y <= y1 + yStep * 1e-6; y += yStep) {
    const double v = std::fabs(y) < yStep * 1e-6 ? 0 : y;
    const double sy = s.Y(v);
    svg += "<line x1=\"" + Number(kLeft) + "\" x2=\"" + Number(kLeft + kPlotW) + "\" y1=\"" +
           Number(sy) + "\" y2=\"" + Number(sy) + "\" stroke=\"" +
           (v == 0 ? "#888888" : "#e4e4e4") + "\" stroke-width=\"1\"/>\n";
    Text(svg, kLeft - 6, sy + 4, "end", Number(v, yStep < 1 ? 1 : 0));
  }
  bool dated = false;
  const std::vector<Tick> ticks = TimeTicks(f, &dated);
  for (const Tick& t : ticks) {
    const double sx = s.X(t.x);
    svg += "<line x1=\"" + Number(sx) + "\" x2=\"" + Number(sx) + "\" y1=\"" + Number(kTop) +
           "\" y2=\"" + Number(kTop + kPlotH + 4) + "\" stroke=\"" +
           (t.major ? "#cccccc" : "#eeeeee") + "\" stroke-width=\"1\"/>\n";
    Text(svg, sx, kTop + kPlotH + 17, "middle", t.text);
    if (t.major && !t.second.empty()) Text(svg, sx, kTop + kPlotH + 31, "middle", t.second);
  }
  svg += "</g>\n";

  // SVG paints in document order: bands go over the grid and under the lines, and a later line
  // covers an earlier one.
  for (const Band& b : f.bands) {
    const std::string d = BandPath(b, s);
    if (d.empty()) continue;
    svg += "<path d=\"" + d + "\" fill=\"" + b.color + "\" fill-opacity=\"" + Number(b.opacity, 2) +
           "\" stroke=\"none\"/>\n";
  }
  for (const Line& l : f.lines) {
    const std::string d = LinePath(l, s);
    if (d.empty()) continue;
    svg += "<path d=\"" + d + "\" fill=\"none\" stroke=\"" + l.color + "\" stroke-width=\"" +
           Number(l.width, 2) + "\" stroke-opacity=\"" + Number(l.opacity, 2) +
           "\" stroke-linejoin=\"round\" stroke-linecap=\"round\"/>\n";
  }
  if (empty) {
    Text(svg, kLeft + kPlotW / 2, kTop + kPlotH / 2, "middle", "no values to show",
         "font-size=\"14\" fill=\"#888888\"");
  }

  // Frame, axis titles, legend.
  svg += "<rect x=\"" + Number(kLeft) + "\" y=\"" + Number(kTop) + "\" width=\"" + Number(kPlotW) +
         "\" height=\"" + Number(kPlotH) +
         "\" fill=\"none\" stroke=\"#555555\" stroke-width=\"1\"/>\n";
  Text(svg, 16, kTop + kPlotH / 2, "middle", f.yLabel,
       "font-size=\"12\" transform=\"rotate(-90 16 " + Number(kTop + kPlotH / 2) + ")\"");
  Text(svg, kLeft + kPlotW / 2, kHeight - 8, "middle",
       dated ? "time (from the time labels)" : "days from the first step", "font-size=\"12\"");
  // Legend along the top edge, right-aligned: bands first, then lines.
  double lx = kLeft + kPlotW;
  // Moves the cursor left by the estimated width of an entry, then draws the swatch and the text
  // there. The estimate is 34 units plus 6.6 per byte of label: "daily mean" takes 100, so from
  // 976 it starts at 876. An entry without a label takes no room.
  auto item = [&](const std::string& label, auto swatch) {
    if (label.empty()) return;
    lx -= 34 + 6.6 * static_cast<double>(label.size());
    svg += swatch(lx);
    Text(svg, lx + 26, kTop - 8, "start", label, "font-size=\"11\"");
  };
  // The cursor runs from right to left, so entries are placed last to first; read from the left
  // they come out in the figure's own order.
  for (size_t k = f.lines.size(); k-- > 0;) {
    const Line& l = f.lines[k];
    item(l.label, [&](double x) {
      return "<line x1=\"" + Number(x + 2) + "\" x2=\"" + Number(x + 22) + "\" y1=\"" +
             Number(kTop - 12) + "\" y2=\"" + Number(kTop - 12) + "\" stroke=\"" + l.color +
             "\" stroke-width=\"" + Number(std::max(2.0, l.width), 2) + "\"/>\n";
    });
  }
  for (size_t k = f.bands.size(); k-- > 0;) {
    const Band& b = f.bands[k];
    item(b.label, [&](double x) {
      return "<rect x=\"" + Number(x + 2) + "\" y=\"" + Number(kTop - 18) +
             "\" width=\"20\" height=\"12\" fill=\"" + b.color + "\" fill-opacity=\"" +
             Number(b.opacity, 2) + "\"/>\n";
    });
  }
  svg += "</svg>\n";
  return svg;
}

// The number of stepMean values sets the length of the time axis. The daily line is added after
// the step line so that it is drawn on top.
Figure ResultFigure(const LabelList& timeLabels, const ResultSeries& results, int stepsPerDay,
                    std::string title, std::string subtitle) {
  Figure f;
  f.title = std::move(title);
  f.subtitle = std::move(subtitle);
  f.steps = static_cast<long>(results.stepMean.size());
  f.stepsPerDay = stepsPerDay;
  f.timeLabels.assign(timeLabels.begin(), timeLabels.end());
  Band band;
  band.label = "mean \xC2\xB1 1 stdev";
  band.color = "#f4a582";
  band.opacity = 0.55;
  const size_t n = results.stepMean.size();
  // The edges start out missing, so a step without a mean or a stdev, or beyond the end of
  // stepStdev, leaves a gap in the band.
  band.lower.assign(n, MISSING_VALUE);
  band.upper.assign(n, MISSING_VALUE);
  for (size_t i = 0; i < n && i < results.stepStdev.size(); ++i) {
    const double m = results.stepMean[i], sd = results.stepStdev[i];
    if (Present(m) && Present(sd)) {
      band.lower[i] = m - sd;
      band.upper[i] = m + sd;
    }
  }
  f.bands.push_back(std::move(band));
  Line step;
  step.y = results.stepMean;
  step.color = "#d6604d";
  step.width = n > 3000 ? 0.6 : 1.2;  // a hairline only where steps crowd
  step.opacity = 0.8;
  step.label = "mean per step";
  f.lines.push_back(std::move(step));
  Line daily;
  daily.y = results.dailyMean;
  // One daily value covers stepsPerDay steps and is placed at the middle of its day: with 48 steps
  // a day the points stand at 24, 72, 120 and so on.
  daily.spacing = stepsPerDay;
  daily.offset = stepsPerDay / 2.0;
  daily.color = "#2166ac";
  daily.width = 1.6;
  daily.label = "daily mean";
  f.lines.push_back(std::move(daily));
  return f;
}

platform::IoStatus WriteSvg(const std::string& path, const Figure& figure) {
  return platform::WriteWholeFile(path, RenderSvg(figure));
}

#ifdef _WIN32
namespace {

// The name is compared without regard to ASCII case. "CP932" gives 932 from its digits, and a name
// not known here is taken as UTF-8.
UINT CodePageNumber(const std::string& name) {
  std::string n;
  for (char c : name) n += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (n == "UTF-8" || n == "UTF8") return CP_UTF8;
  if (n == "ISO-8859-1" || n == "LATIN1") return 28591;
  if (n == "SHIFT_JIS" || n == "SJIS") return 932;
  if (n.starts_with("CP")) return static_cast<UINT>(std::atoi(n.c_str() + 2));
  return CP_UTF8;
}

// One character at a time, so that an invalid byte costs only itself.
std::string FromCodePage(std::string_view text, UINT cp) {
  if (cp == CP_UTF8) return ValidUtf8(text);
  std::string out;
  while (!text.empty()) {
    // Two bytes are taken only when the first is a lead byte and a second one exists; a lead byte
    // at the very end goes alone.
    size_t n = IsDBCSLeadByteEx(cp, static_cast<BYTE>(text[0])) && text.size() >= 2 ? 2 : 1;
    wchar_t wide[4];
    int w =
        MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(n), wide, 4);
    if (w <= 0 && n == 2) {
      n = 1;  // a lead byte with a bad second byte: only the lead is lost
      w = 0;
    }
    if (w <= 0) {
      out += kReplacement;
    } else {
      char utf8[16];
      const int u = WideCharToMultiByte(CP_UTF8, 0, wide, w, utf8, sizeof utf8, nullptr, nullptr);
      if (u > 0) {
        out.append(utf8, static_cast<size_t>(u));
      } else {
        out += kReplacement;
      }
    }
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace

std::string ToUtf8(std::string_view text, const std::string& codePage) {
  return FromCodePage(text, CodePageNumber(codePage));
}

std::string SystemTextToUtf8(std::string_view text) { return FromCodePage(text, GetACP()); }

#else

std::string ToUtf8(std::string_view text, const std::string& codePage) {
  if (codePage == "UTF-8" || codePage == "utf-8" || codePage == "UTF8") return ValidUtf8(text);
  iconv_t cd = iconv_open("UTF-8", codePage.c_str());
  // A character set that iconv does not know falls back to reading the text as UTF-8, so the
  // caller still gets valid output.
  if (cd == reinterpret_cast<iconv_t>(-1)) return ValidUtf8(text);
  std::string out;
  char buffer[256];
  while (!text.empty()) {
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* to = buffer;
    size_t toLeft = sizeof buffer;
    const size_t r = iconv(cd, &in, &inLeft, &to, &toLeft);
    // errno is saved at once, because the append below may allocate and change it.
    const int err = errno;
    out.append(buffer, static_cast<size_t>(to - buffer));
    // iconv lowers inLeft by what it has consumed, also when it stops at an error, so the text now
    // begins at the first byte not yet converted.
    text.remove_prefix(text.size() - inLeft);
    // E2BIG only says that the 256-byte buffer is full; the output so far is already kept and the
    // next round goes on from there.
    if (r != static_cast<size_t>(-1) || err == E2BIG) continue;
    // Not valid in that character set (or cut short at the end): mark the
    // byte and go on after it from a clean state.
    out += kReplacement;
    if (!text.empty()) text.remove_prefix(1);
    // A call without input puts the converter back in its initial shift state, which matters for
    // character sets that switch modes by escape sequences.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

std::string SystemTextToUtf8(std::string_view text) {
  // Text that is already valid UTF-8, plain ASCII included, comes back unchanged whatever the
  // locale says.
  if (ValidUtf8(text) == text) return std::string(text);
  // The character set of the user's locale, read without switching the
  // program's own locale.
  std::string codeset = "UTF-8";
  if (locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    // Copied into a string before freelocale, since the returned pointer may not outlive the
    // locale. If no locale can be made, UTF-8 stays in force and ToUtf8 marks the bad bytes.
    codeset = nl_langinfo_l(CODESET, user);
    freelocale(user);
  }
  return ToUtf8(text, codeset);
}

#endif

}  // namespace qsf::plot
