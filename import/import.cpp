#include "import/import.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "files/input_checks.h"
#include "files/text_lines.h"
#include "files/time_label.h"

namespace qsf::import {
namespace {

constexpr const char* kFluxDefaults[] = {"NETRAD", "NETRAD_1_1_1", "RN", "Rn"};
constexpr const char* kGDefaults[] = {"G_F_MDS", "G", "G_1_1_1"};
// A gap longer than this between two stamps is taken for a wrong stamp, not
// for an outage to fill with rows.
constexpr std::int64_t kLongestGapDays = 366;

std::string_view TrimBlanks(std::string_view s) {
  // Every byte the C library counts as space: the number reader skips them
  // all before a number, so a field kept with one would read differently.
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The field without blanks around it and without one pair of quotes.
std::string_view Bare(std::string_view s) {
  s = TrimBlanks(s);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// The fields of `line` up to index `last` (all when `last` is npos). A field
// that starts with a quote runs to its closing quote, separators inside it
// included. Views point into `line`, quotes kept (Bare drops them).
void SplitFields(std::string_view line, char sep, size_t last,
                 std::vector<std::string_view>& fields) {
  fields.clear();
  size_t i = 0;
  while (true) {
    size_t begin = i;
    while (begin < line.size() && (line[begin] == ' ' || line[begin] == '\t') &&
           line[begin] != sep) {
      ++begin;
    }
    size_t end;
    if (begin < line.size() && line[begin] == '"') {
      size_t q = begin + 1;
      while (true) {
        q = line.find('"', q);
        if (q == std::string_view::npos) {
          q = line.size();
          break;
        }
        if (q + 1 < line.size() && line[q + 1] == '"') {
          q += 2;
          continue;
        }
        ++q;
        break;
      }
      end = q;
    } else {
      end = i;
    }
    // Fields are short: a plain loop beats a library search per field.
    while (end < line.size() && line[end] != sep) ++end;
    fields.push_back(line.substr(i, end - i));
    if (end >= line.size() || fields.size() > last) return;
    i = end + 1;
  }
}

std::string Unquote(std::string_view field) {
  std::string_view s = TrimBlanks(field);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    std::string out;
    s = s.substr(1, s.size() - 2);
    for (size_t i = 0; i < s.size(); ++i) {
      out += s[i];
      if (s[i] == '"' && i + 1 < s.size() && s[i + 1] == '"') ++i;
    }
    return out;
  }
  return std::string(s);
}

bool ParseStamp12(std::string_view s, std::int64_t* minutes) {
  s = Bare(s);
  if (s.size() != 12) return false;
  int v[5] = {};
  static constexpr int kWidth[] = {4, 2, 2, 2, 2};
  size_t p = 0;
  for (int k = 0; k < 5; ++k) {
    for (int d = 0; d < kWidth[k]; ++d, ++p) {
      if (s[p] < '0' || s[p] > '9') return false;
      v[k] = v[k] * 10 + (s[p] - '0');
    }
  }
  return MinutesOf(v[0], v[1], v[2], v[3], v[4], minutes);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

std::string Shorten(std::string_view s) {
  return s.size() > 40 ? std::string(s.substr(0, 40)) + "..." : std::string(s);
}

std::string ColumnList(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size() && i < 12; ++i) text += (i ? ", " : "") + names[i];
  if (names.size() > 12) text += ", ... (" + std::to_string(names.size()) + " in all)";
  return text;
}

// The first line that is neither blank nor a '#' comment, and the comment
// lines before it.
struct HeaderLine {
  bool found = false;
  std::string_view line;
  std::int64_t lineNo = 0, comments = 0;
};
HeaderLine FindHeaderLine(std::string_view bytes, bool commentsAllowed = true) {
  HeaderLine h;
  TextLines lines(SkipByteOrderMark(bytes));
  std::string_view line;
  while (lines.Next(line)) {
    ++h.lineNo;
    if (TrimBlanks(line).empty()) continue;
    if (line.front() == '#' && commentsAllowed) {
      ++h.comments;
      continue;
    }
    h.found = true;
    h.line = line;
    return h;
  }
  return h;
}

struct Row {
  std::int64_t end;  // the step's end, minutes
  std::int64_t line;
  std::string_view flux, g;  // text to write; empty: missing
};

class Converter {
 public:
  Converter(const Options& o, Summary* s, Error* e) : o_(o), s_(*s), e_(*e) {}

  bool Run(std::string_view bytes, std::string* out);

 private:
  bool Fail(std::int64_t line, std::string column, std::string text) {
    e_ = {line, std::move(column), std::move(text)};
    return false;
  }
  int Find(const std::string& name) const {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return static_cast<int>(i);
    }
    return -1;
  }
  bool FindColumns();
  // The text to write for a value, or the empty view with the reason counted.
  std::string_view Value(std::string_view field, std::map<std::string, std::int64_t>& reasons);
  bool ReadRows(TextLines& lines, std::int64_t lineNo);
  bool Grid();
  void Write(std::string* out);

  const Options& o_;
  Summary& s_;
  Error& e_;
  Layout layout_ = Layout::kDetect;
  char sep_ = ',';
  std::int64_t headerLine_ = 0;
  std::vector<std::string> names_;
  int flux_ = -1, g_ = -1, start_ = -1, end_ = -1, time_ = -1;
  size_t last_ = 0;  // highest field index needed
  std::int64_t step_ = 0;
  std::vector<Row> rows_;
};

std::string_view Converter::Value(std::string_view field,
                                  std::map<std::string, std::int64_t>& reasons) {
  const std::string_view v = Bare(field);
  if (v.empty()) {
    ++reasons["empty"];
    return {};
  }
  for (const std::string& m : o_.missing) {
    if (v == m) {
      ++reasons["'" + m + "' (--missing)"];
      return {};
    }
  }
  if (v == "#N/A") {
    ++reasons["#N/A"];
    return {};
  }
  if (!checks::IsWhollyNumber(v)) {
    ++reasons[v == "NAN" || v == "NaN" || v == "nan" ? std::string(v) : "not a number"];
    return {};
  }
  double x = 0;
  std::string_view digits = v.front() == '+' ? v.substr(1) : v;
  std::from_chars(digits.data(), digits.data() + digits.size(), x);
  if (!std::isfinite(x)) {
    ++reasons[std::string(v)];
    return {};
  }
  const bool network = layout_ == Layout::kFluxnet || layout_ == Layout::kAmeriflux;
  if (network && x == -9999) {
    ++reasons["-9999"];
    return {};
  }
  if (x == -9999.9) {  // QSF's own marker: say it as #N/A
    ++reasons["-9999.9"];
    return {};
  }
  for (const std::string& m : o_.missing) {
    double y;
    const auto r = std::from_chars(m.data(), m.data() + m.size(), y);
    if (r.ec == std::errc() && r.ptr == m.data() + m.size() && x == y) {
      ++reasons["'" + m + "' (--missing)"];
      return {};
    }
  }
  return v;
}

bool Converter::FindColumns() {
  auto pick = [&](const std::string& given, const auto& defaults, const char* option, int* index,
                  std::string* name) {
    if (!given.empty() && given != "auto") {
      *index = Find(given);
      if (*index < 0) {
        return Fail(headerLine_, given,
                    std::string("no column '") + given + "' in the header (" + option +
                        "); the columns are " + ColumnList(names_));
      }
      *name = given;
      return true;
    }
    for (const char* d : defaults) {
      if ((*index = Find(d)) >= 0) {
        *name = d;
        return true;
      }
    }
    std::string tried;
    for (const char* d : defaults) tried += std::string(tried.empty() ? "" : ", ") + d;
    return Fail(headerLine_, "",
                std::string("none of ") + tried + " is in the header: name the column with " +
                    option + "; the columns are " + ColumnList(names_));
  };
  if (!pick(o_.flux, kFluxDefaults, "--flux", &flux_, &s_.fluxColumn)) return false;
  if (!o_.g.empty() && !pick(o_.g, kGDefaults, "--g", &g_, &s_.gColumn)) return false;
  last_ = std::max<size_t>(flux_, g_ < 0 ? 0 : g_);
  if (layout_ == Layout::kFluxnet || layout_ == Layout::kAmeriflux) {
    start_ = Find("TIMESTAMP_START");
    end_ = Find("TIMESTAMP_END");
    if (start_ < 0 || end_ < 0) {
      return Fail(headerLine_, start_ < 0 ? "TIMESTAMP_START" : "TIMESTAMP_END",
                  std::string("no column '") + (start_ < 0 ? "TIMESTAMP_START" : "TIMESTAMP_END") +
                      "' in the header of a flux-network file");
    }
    last_ = std::max<size_t>(last_, std::max(start_, end_));
  } else if (layout_ == Layout::kToa5) {
    const std::string name = o_.timeColumn.empty() ? "TIMESTAMP" : o_.timeColumn;
    if ((time_ = Find(name)) < 0) {
      return Fail(headerLine_, name, "no column '" + name + "' in the header of a TOA5 file");
    }
    last_ = std::max<size_t>(last_, time_);
  } else if (!o_.timeColumn.empty()) {
    if ((time_ = Find(o_.timeColumn)) < 0) {
      return Fail(headerLine_, o_.timeColumn,
                  "no column '" + o_.timeColumn + "' in the header (--time); the columns are " +
                      ColumnList(names_));
    }
    last_ = std::max<size_t>(last_, time_);
  }
  return true;
}

bool Converter::ReadRows(TextLines& lines, std::int64_t lineNo) {
  std::vector<std::string_view> fields;
  std::string_view line;
  std::int64_t fromStart = 0;
  if (layout_ == Layout::kDelimited && time_ < 0) {
    if (!ParseTimeLabel(o_.start, &fromStart)) {
      return Fail(0, "", "--start '" + o_.start + "' is not a date and time (YYYY/MM/DD HH:MM)");
    }
    if (o_.stepMinutes != 30 && o_.stepMinutes != 60) {
      return Fail(0, "", "--step is 30 or 60 (minutes)");
    }
    step_ = o_.stepMinutes;
  }
  const bool network = layout_ == Layout::kFluxnet || layout_ == Layout::kAmeriflux;
  {
    TextLines count = lines;
    size_t n = 0;
    while (count.Next(line)) ++n;
    rows_.reserve(n);
  }
  while (lines.Next(line)) {
    ++lineNo;
    if (TrimBlanks(line).empty()) continue;
    if (network && line.front() == '#') continue;
    SplitFields(line, sep_, last_, fields);
    if (fields.size() <= last_) {
      return Fail(lineNo, names_[std::min(last_, names_.size() - 1)],
                  std::to_string(fields.size()) + " field(s), but column '" +
                      names_[std::min(last_, names_.size() - 1)] + "' is field " +
                      std::to_string(last_ + 1) + ": is the line cut short?");
    }
    Row row{0, lineNo, {}, {}};
    ++s_.rowsRead;
    if (network) {
      std::int64_t a = 0, b = 0;
      if (!ParseStamp12(fields[start_], &a)) {
        return Fail(lineNo, "TIMESTAMP_START",
                    "'" + Shorten(Bare(fields[start_])) + "' is not a time stamp YYYYMMDDHHMM");
      }
      if (!ParseStamp12(fields[end_], &b)) {
        return Fail(lineNo, "TIMESTAMP_END",
                    "'" + Shorten(Bare(fields[end_])) + "' is not a time stamp YYYYMMDDHHMM");
      }
      const std::int64_t step = b - a;
      if (step_ == 0) {
        if (step != 30 && step != 60) {
          return Fail(lineNo, "TIMESTAMP_END",
                      "a step of " + std::to_string(step) +
                          " min from TIMESTAMP_START: QSF runs at 30 or 60 min steps");
        }
        step_ = step;
      } else if (step != step_) {
        return Fail(lineNo, "TIMESTAMP_END",
                    "a step of " + std::to_string(step) + " min, where the rows before step by " +
                        std::to_string(step_) + " min: mixed steps");
      }
      row.end = b;
    } else if (time_ >= 0) {
      const std::string_view text = Bare(fields[time_]);
      const bool ok = o_.timeFormat.empty() ? ParseTimeLabel(text, &row.end)
                                            : ParseWithFormat(text, o_.timeFormat, &row.end);
      if (!ok) {
        return Fail(lineNo, names_[time_],
                    "'" + Shorten(text) + "' is not a time stamp" +
                        (o_.timeFormat.empty() ? std::string(" of a shape qsf-import knows")
                                               : " of the form " + o_.timeFormat) +
                        (rows_.empty() ? " (a units line? --header-lines 2 skips it)" : ""));
      }
    } else {
      row.end = fromStart + static_cast<std::int64_t>(rows_.size()) * step_;
    }
    row.flux = Value(fields[flux_], s_.fluxMissing);
    if (g_ >= 0) row.g = Value(fields[g_], s_.gMissing);
    rows_.push_back(row);
  }
  if (rows_.empty()) return Fail(0, "", "no data rows after the header");
  return true;
}

bool Converter::Grid() {
  // The step, where the stamps alone tell it: the shortest spacing.
  if (step_ == 0) {
    std::int64_t shortest = 0;
    for (size_t i = 1; i < rows_.size(); ++i) {
      const std::int64_t gap = rows_[i].end - rows_[i - 1].end;
      if (gap > 0 && (shortest == 0 || gap < shortest)) shortest = gap;
    }
    if (shortest == 0 && rows_.size() == 1) {
      return Fail(rows_[0].line, "", "one row tells no step: give --start and --step");
    }
    if (shortest != 30 && shortest != 60) {
      return Fail(rows_.size() > 1 ? rows_[1].line : rows_[0].line,
                  names_.empty() ? "" : names_[time_],
                  "the time stamps step by " + std::to_string(shortest) +
                      " min: QSF runs at 30 or 60 min steps");
    }
    step_ = shortest;
  }
  if (o_.stampsMarkStart) {
    for (Row& r : rows_) r.end += step_;
  }
  const std::string timeName = layout_ == Layout::kFluxnet || layout_ == Layout::kAmeriflux
                                   ? "TIMESTAMP_END"
                               : time_ >= 0 ? names_[time_]
                                            : "";
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (((rows_[i].end % step_) + step_) % step_ != 0) {
      return Fail(rows_[i].line, timeName,
                  FormatTimeLabel(rows_[i].end) + " is not on the " + std::to_string(step_) +
                      "-minute grid of whole hours");
    }
    if (i == 0) continue;
    const std::int64_t gap = rows_[i].end - rows_[i - 1].end;
    if (gap == 0) {
      return Fail(rows_[i].line, timeName,
                  "the time stamp " + FormatTimeLabel(rows_[i].end) + " of line " +
                      std::to_string(rows_[i - 1].line) + " again: duplicate stamps");
    }
    if (gap < 0) {
      return Fail(rows_[i].line, timeName,
                  "time goes backwards: " + FormatTimeLabel(rows_[i].end) + " after " +
                      FormatTimeLabel(rows_[i - 1].end) + " on line " +
                      std::to_string(rows_[i - 1].line));
    }
    if (gap > kLongestGapDays * 1440) {
      return Fail(rows_[i].line, timeName,
                  "a gap of " + std::to_string(gap / 1440) + " days after line " +
                      std::to_string(rows_[i - 1].line) + ": is a time stamp wrong?");
    }
    s_.rowsInserted += gap / step_ - 1;
  }
  const std::int64_t first = rows_.front().end, last = rows_.back().end;
  const std::int64_t gridStart = FloorDiv(first - step_, 1440) * 1440 + step_;
  const std::int64_t gridEnd = -FloorDiv(-last, 1440) * 1440;
  s_.padStart = (first - gridStart) / step_;
  s_.padEnd = (gridEnd - last) / step_;
  s_.stepsPerDay = static_cast<int>(1440 / step_);
  s_.stepsWritten = (gridEnd - gridStart) / step_ + 1;
  s_.firstLabel = FormatTimeLabel(gridStart);
  s_.lastLabel = FormatTimeLabel(gridEnd);
  return true;
}

void Converter::Write(std::string* out) {
  std::string& text = *out;
  text.clear();
  text.reserve(static_cast<size_t>(s_.stepsWritten) * 40 + 200);
  text += "Date (end of each step; the source file's own time zone)," + s_.fluxColumn;
  if (g_ >= 0) text += "," + s_.gColumn;
  text += "\n--,W m-2";
  if (g_ >= 0) text += ",W m-2";
  text += "\n";
  const std::int64_t gridStart = rows_.front().end - s_.padStart * step_;
  size_t next = 0;
  // The label of each step, advanced by the step without a calendar call
  // per row: only the day changes need one.
  int y = 0, mo = 0, d = 0;
  std::int64_t day = -1;
  char date[16];
  for (std::int64_t k = 0; k < s_.stepsWritten; ++k) {
    const std::int64_t t = gridStart + k * step_;
    const std::int64_t tDay = FloorDiv(t, 1440);
    if (tDay != day) {
      day = tDay;
      CivilFromDays(day, &y, &mo, &d);
      std::snprintf(date, sizeof date, "%04d/%02d/%02d ", y, mo, d);
    }
    const int inDay = static_cast<int>(t - day * 1440);
    text += date;
    const int h = inDay / 60, mi = inDay % 60;
    text += static_cast<char>('0' + h / 10);
    text += static_cast<char>('0' + h % 10);
    text += ':';
    text += static_cast<char>('0' + mi / 10);
    text += static_cast<char>('0' + mi % 10);
    const Row* row = next < rows_.size() && rows_[next].end == t ? &rows_[next++] : nullptr;
    auto value = [&](std::string_view v) {
      text += ',';
      if (row == nullptr || v.empty()) {
        text += "#N/A";
      } else {
        text += v;
      }
    };
    value(row ? row->flux : std::string_view());
    if (g_ >= 0) value(row ? row->g : std::string_view());
    text += '\n';
  }
  // Inserted and padding rows are missing values of their own.
  const std::int64_t added = s_.rowsInserted + s_.padStart + s_.padEnd;
  if (added > 0) {
    s_.fluxMissing["rows added"] += added;
    if (g_ >= 0) s_.gMissing["rows added"] += added;
  }
}

bool Converter::Run(std::string_view bytes, std::string* out) {
  bytes = SkipByteOrderMark(bytes);
  TextLines lines(bytes);
  std::string_view line;
  std::int64_t lineNo = 0;
  // The first line that is not a comment or blank.
  bool found = false;
  while (lines.Next(line)) {
    ++lineNo;
    if (TrimBlanks(line).empty()) continue;
    if (line.front() == '#' && o_.layout != Layout::kToa5) continue;
    found = true;
    break;
  }
  if (!found) return Fail(0, "", "the file is empty: no header line");
  layout_ = o_.layout;
  const bool toa5 = Bare(line.substr(0, line.find(','))) == "TOA5";
  if (layout_ == Layout::kDetect) {
    layout_ = DetectLayout(bytes);
    if (layout_ == Layout::kDetect) {
      if (o_.timeColumn.empty() && o_.start.empty()) {
        return Fail(lineNo, "",
                    "not a layout qsf-import knows by itself (no TIMESTAMP_START and "
                    "TIMESTAMP_END, not TOA5): give --layout delimited with --time COLUMN or "
                    "--start and --step");
      }
      layout_ = Layout::kDelimited;
    }
  }
  s_.layout = layout_;
  sep_ = layout_ == Layout::kDelimited ? o_.separator : ',';
  if (layout_ == Layout::kToa5) {
    if (!toa5) return Fail(lineNo, "", "a TOA5 file begins with \"TOA5\"");
    if (!lines.Next(line)) return Fail(lineNo + 1, "", "the TOA5 file ends before its names line");
    ++lineNo;
  }
  headerLine_ = lineNo;
  std::vector<std::string_view> fields;
  SplitFields(line, sep_, std::string_view::npos, fields);
  for (std::string_view f : fields) names_.push_back(Unquote(f));
  if (layout_ == Layout::kDelimited && names_.size() < 2) {
    return Fail(lineNo, "",
                std::string("the header holds one column only: is the separator ") +
                    (sep_ == '\t' ? "tab" : std::string("'") + sep_ + "'") + " right (--sep)?");
  }
  if (!FindColumns()) return false;
  if (layout_ == Layout::kDelimited) {
    for (int k = 1; k < o_.headerLines; ++k) {
      if (!lines.Next(line)) return Fail(lineNo + 1, "", "the file ends inside its header lines");
      ++lineNo;
    }
  }
  if (layout_ == Layout::kToa5) {
    for (int k = 0; k < 2; ++k) {  // units, processing
      if (!lines.Next(line)) return Fail(lineNo + 1, "", "the TOA5 file ends inside its header");
      ++lineNo;
    }
  }
  if (!ReadRows(lines, lineNo)) return false;
  if (!Grid()) return false;
  Write(out);
  return true;
}

}  // namespace

const LayoutInfo* FindLayout(Layout layout) {
  for (const LayoutInfo& info : kLayouts) {
    if (info.layout == layout) return &info;
  }
  return nullptr;
}

std::string_view LayoutName(Layout layout) {
  const LayoutInfo* info = FindLayout(layout);
  return info ? info->title : "detected";
}

bool ParseLayout(std::string_view text, Layout* layout) {
  for (const LayoutInfo& info : kLayouts) {
    if (text == info.option) {
      *layout = info.layout;
      return true;
    }
  }
  return false;
}

std::string LayoutOptionList() {
  std::string text;
  const size_t n = std::size(kLayouts);
  for (size_t i = 0; i < n; ++i) {
    text += (i == 0 ? "" : i + 1 == n ? " or " : ", ") + std::string(kLayouts[i].option);
  }
  return text;
}

Layout DetectLayout(std::string_view bytes) {
  HeaderLine head = FindHeaderLine(bytes);
  if (!head.found) return Layout::kDetect;
  std::vector<std::string_view> fields;
  SplitFields(head.line, ',', std::string_view::npos, fields);
  if (!fields.empty() && Bare(fields[0]) == "TOA5") return Layout::kToa5;
  bool start = false, end = false;
  for (std::string_view f : fields) {
    start = start || Bare(f) == "TIMESTAMP_START";
    end = end || Bare(f) == "TIMESTAMP_END";
  }
  if (start && end) return head.comments > 0 ? Layout::kAmeriflux : Layout::kFluxnet;
  return Layout::kDetect;
}

bool Convert(std::string_view bytes, const Options& options, std::string* out, Summary* summary,
             Error* error) {
  *summary = Summary();
  *error = Error();
  out->clear();
  Converter converter(options, summary, error);
  if (converter.Run(bytes, out)) return true;
  out->clear();
  return false;
}

bool ParseWithFormat(std::string_view text, std::string_view format, std::int64_t* minutes) {
  int y = 1970, mo = 1, d = 1, h = 0, mi = 0, doy = 0;
  size_t p = 0;
  auto number = [&](int width, int* value) {
    int v = 0, n = 0;
    while (n < width && p < text.size() && text[p] >= '0' && text[p] <= '9') {
      v = v * 10 + (text[p++] - '0');
      ++n;
    }
    *value = v;
    return n > 0;
  };
  for (size_t f = 0; f < format.size(); ++f) {
    const char c = format[f];
    if (c == ' ') {
      if (p >= text.size() || text[p] != ' ') return false;
      while (p < text.size() && text[p] == ' ') ++p;
      continue;
    }
    if (c != '%') {
      if (p >= text.size() || text[p] != c) return false;
      ++p;
      continue;
    }
    if (++f >= format.size()) return false;
    int sec = 0, yy = 0;
    switch (format[f]) {
      case 'Y':
        if (!number(4, &y)) return false;
        break;
      case 'y':
        if (!number(2, &yy)) return false;
        y = yy < 69 ? 2000 + yy : 1900 + yy;
        break;
      case 'm':
        if (!number(2, &mo)) return false;
        break;
      case 'd':
        if (!number(2, &d)) return false;
        break;
      case 'H':
        if (!number(2, &h)) return false;
        break;
      case 'M':
        if (!number(2, &mi)) return false;
        break;
      case 'S':
        if (!number(2, &sec) || sec != 0) return false;
        break;
      case 'j':
        if (!number(3, &doy) || doy < 1 || doy > 366) return false;
        break;
      case '%':
        if (p >= text.size() || text[p++] != '%') return false;
        break;
      default:
        return false;
    }
  }
  if (p != text.size()) return false;
  if (doy > 0) {
    const std::int64_t days = DaysFromCivil(y, 1, 1) + doy - 1;
    int yy, mm, dd;
    CivilFromDays(days, &yy, &mm, &dd);
    if (yy != y) return false;
    mo = mm;
    d = dd;
  }
  return MinutesOf(y, mo, d, h, mi, minutes);
}

std::string FormatSummary(const Summary& s) {
  auto reasons = [](const std::map<std::string, std::int64_t>& m) {
    std::int64_t total = 0;
    std::string why;
    for (const auto& [reason, n] : m) {
      total += n;
      why += (why.empty() ? "" : ", ") + std::to_string(n) + " " + reason;
    }
    return std::to_string(total) + (why.empty() ? "" : " (" + why + ")");
  };
  std::string text;
  text += "  layout           " + std::string(LayoutName(s.layout)) + "\n";
  text += "  rows read        " + std::to_string(s.rowsRead) + "\n";
  text += "  steps written    " + std::to_string(s.stepsWritten) + " at " +
          std::to_string(s.stepsPerDay) + " a day (" +
          std::to_string(s.stepsWritten / std::max(1, s.stepsPerDay)) +
          " days; RunPerDayRadio:" + (s.stepsPerDay == 48 ? "1" : "0") + ")\n";
  text += "  first label      " + s.firstLabel + "\n";
  text += "  last label       " + s.lastLabel +
          " (labels are step ends, in the source's own time zone)\n";
  text += "  flux column      " + s.fluxColumn + ": missing " + reasons(s.fluxMissing) + "\n";
  if (!s.gColumn.empty()) {
    text += "  G column         " + s.gColumn + ": missing " + reasons(s.gMissing) + "\n";
  }
  text +=
      "  rows inserted    " + std::to_string(s.rowsInserted) + " (steps absent from the source)\n";
  text += "  padding          " + std::to_string(s.padStart) + " row(s) before the first, " +
          std::to_string(s.padEnd) + " after the last (whole days)\n";
  return text;
}

}  // namespace qsf::import
