/*
 * Turns delimited rows of time stamps and flux values into a table of whole days at one even step,
 * with counts and warnings in a Summary or a refusal in an Error. Converter does the work: Pass
 * takes the source in pieces, LineSplitter cuts lines, Line leads them through the header states,
 * and Row reads times and values. If the first row tells the step, Survey checks and Place writes
 * in one pass; otherwise the source is read twice and must give the same bytes again. PlanStart
 * must run before Place, PlanEnd before Finish. Output may reach the sink before a later row is
 * refused.
 */
#include "import/import.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <iterator>

#include "files/input_checks.h"
#include "files/number_text.h"  // ReadShortDecimal
#include "files/text_lines.h"   // SkipByteOrderMark
#include "files/time_label.h"

namespace qsf::import {
namespace {

// Tried in this order, and the first name found in the header is taken, whatever others it has.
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
  // Most fields start and end with a byte above the blanks and the quote.
  if (!s.empty() && static_cast<unsigned char>(s.front()) > '"' &&
      static_cast<unsigned char>(s.back()) > '"') {
    return s;
  }
  // Blanks go before the quotes are looked for, but blanks inside the quotes stay. Doubled quotes
  // inside stay too, as the result is a view of the line; Unquote is the one that undoes them.
  s = TrimBlanks(s);
  // Two bytes at least, or a field of a single quote would serve as both its opening and its
  // closing one.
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
    // Looks past blanks for an opening quote, while the view stored still starts at `i`. The test
    // against `sep` matters when the separator is itself a tab: skipping it would swallow empty
    // fields.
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
          // A quote that is never closed takes the rest of the line, separators and all, as one
          // field.
          q = line.size();
          break;
        }
        // Two quotes in a row are a quote inside the field and do not close it: in "2""" the field
        // runs on to the third quote after the 2.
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
    // Text between a closing quote and the next separator stays in the field. An empty line gives
    // one empty field, and a separator at the very end gives an empty field after it.
    fields.push_back(line.substr(i, end - i));
    if (end >= line.size() || fields.size() > last) return;
    i = end + 1;
  }
}

// SplitFields for the fields up to index `last` where none of the bytes it
// reads is a quote: eight bytes a step, each step's separators found at
// once. False when a step holds a quote (SplitFields then cuts the line),
// with `fields` to be thrown away. `*end` is where the walk stopped: at
// the separator after field `last`, or at the line's end.
bool CutPlainFields(std::string_view line, char sep, size_t last,
                    std::vector<std::string_view>& fields, size_t* end) {
  // Adding kLows to the low seven bits of a byte sets its high bit unless they are all zero, and
  // 0x7F + 0x7F = 0xFE stays inside the byte. No lane disturbs the next, so `zeros` marks exactly
  // the zero bytes: a byte equal to the one sought is zero after the XOR and gives 0x80.
  constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7Fu;
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  const std::uint64_t seps = kOnes * static_cast<unsigned char>(sep), quotes = kOnes * '"';
  // The high bit of each byte of `x` that is zero, and of no other.
  auto zeros = [](std::uint64_t x) { return ~(((x & kLows) + kLows) | x | kLows); };
  // Stored through a pointer held here rather than pushed: the vector's
  // size would go to memory and back with each field.
  if (fields.size() < last + 1) fields.resize(last + 1);
  // Room for `last` + 1 fields is made beforehand, and the walk returns once it holds that many,
  // so no store runs past it. `last` must be a real index: npos + 1 would wrap to zero.
  std::string_view* const out = fields.data();
  size_t count = 0;
  const char* const begin = line.data();
  const char* const stop = begin + line.size();
  const char* field = begin;
  const char* p = begin;
  // Only whole words inside the line are loaded; the bytes left over, seven at most, go through
  // the plain loop below.
  for (; stop - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    // The lowest byte of the word has to be the first in the text, since the separators are taken
    // from the lowest bit up.
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    // A quote past the last field needed but in the same word gives false as well. That costs time
    // and changes nothing, as SplitFields cuts the same fields.
    if (zeros(word ^ quotes) != 0) return false;
    // Clearing the lowest set bit moves on to the next separator in the word.
    for (std::uint64_t found = zeros(word ^ seps); found != 0; found &= found - 1) {
      // The mark is the high bit of its byte: a separator in byte 2 sets bit 23, and 23 / 8 = 2.
      const char* at = p + std::countr_zero(found) / 8;
      out[count++] = std::string_view(field, at - field);
      if (count > last) {
        fields.resize(count);
        *end = at - begin;
        return true;
      }
      field = at + 1;
    }
  }
  for (; p < stop; ++p) {
    if (*p == '"') return false;
    if (*p != sep) continue;
    out[count++] = std::string_view(field, p - field);
    if (count > last) {
      fields.resize(count);
      *end = p - begin;
      return true;
    }
    field = p + 1;
  }
  // The line ended before a separator followed field `last`. What remains is the final field,
  // perhaps an empty one, and there may be fewer than `last` + 1; Row tests for that.
  out[count++] = std::string_view(field, stop - field);
  fields.resize(count);
  *end = line.size();
  return true;
}

// The separators in `text` and whether it holds a quote: sixteen bytes a
// step, the lanes counting their own.
void CountSeparators(std::string_view text, char sep, size_t* seps, bool* quoted) {
  using Bytes = unsigned char __attribute__((vector_size(16)));
  using Mask = signed char __attribute__((vector_size(16)));  // lanes of 0 or -1
  const char* const data = text.data();
  const size_t n = text.size();
  // The lanes are unsigned, so a separator above 0x7F must be made unsigned as well, or the
  // comparison would be with a negative number.
  const unsigned char s = static_cast<unsigned char>(sep);
  size_t count = 0, i = 0;
  Mask quote = {};
  while (n - i >= 16) {
    // At most 255 steps between sums, so a lane's count cannot overflow.
    Bytes counted = {};
    for (int step = 0; step < 255 && n - i >= 16; ++step, i += 16) {
      Bytes at;
      std::memcpy(&at, data + i, 16);
      counted -= __builtin_convertvector(at == s, Bytes);  // minus all ones: plus one
      quote |= at == '"';
    }
    // The lanes are added up after each block and `counted` starts at zero again, so the total is
    // kept in a size_t and not in a byte.
    for (int lane = 0; lane < 16; ++lane) count += counted[lane];
  }
  bool any = false;
  for (int lane = 0; lane < 16; ++lane) any = any || quote[lane] != 0;
  // The tail of fewer than sixteen bytes. In a text of 40 bytes two steps take 32 and this loop
  // the last 8.
  for (; i < n; ++i) {
    count += data[i] == sep;
    any = any || data[i] == '"';
  }
  *seps = count;
  *quoted = any;
}

// Gives a string of its own because column names and units are kept after the line they came from
// is gone. Inside quotes each doubled quote becomes one: "a""b" is read as a"b.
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

// Flux-network time stamps YYYYMMDDHHMM (blanks and one pair of quotes
// around them allowed), one row after another: a stamp of the same day as
// the last costs the reading of its clock alone. Every answer is that of
// MinutesOf on the stamp's five numbers.
class Stamp12Reader {
 public:
  // `*minutes` is set only when the whole stamp is good. A day is worked out once and its start
  // kept, so the rows that follow on that day add only hours and minutes.
  bool Read(std::string_view text, std::int64_t* minutes) {
    const std::string_view s = Bare(text);
    // The length comes first: the eight-byte load and the digits read by index below rely on there
    // being 12 bytes.
    if (s.size() != 12) return false;
    std::uint64_t date;
    std::memcpy(&date, s.data(), 8);
    const std::uint64_t kDigits = detail::LabelWord("00000000");
    if (!detail::FitsShape(date, kDigits, 0)) return false;
    auto digit = [&](size_t i) { return s[i] - '0'; };
    for (size_t i = 8; i < 12; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
    }
    // `holdsDay_` keeps the first stamp from being matched against a date never read.
    if (!holdsDay_ || date != date_) {
      std::int64_t start;
      if (!MinutesOf(digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3),
                     digit(4) * 10 + digit(5), digit(6) * 10 + digit(7), 0, 0, &start)) {
        return false;  // no such day
      }
      // The day is stored only after MinutesOf has accepted it, so a date that does not exist can
      // never be matched by a later stamp.
      date_ = date;
      holdsDay_ = true;
      dayStart_ = start;
    }
    const int h = digit(8) * 10 + digit(9), mi = digit(10) * 10 + digit(11);
    // 24:00 is the end of the day and the only time allowed in hour 24: "201901012400" gives the
    // same minutes as 2019-01-02 00:00.
    if (h > 24 || mi > 59 || (h == 24 && mi != 0)) return false;
    *minutes = dayStart_ + h * 60 + mi;
    return true;
  }

 private:
  std::uint64_t date_ = 0;  // "YYYYMMDD" of the day held, as loaded
  bool holdsDay_ = false;
  std::int64_t dayStart_ = 0;  // its minutes at 00:00
};

// Division rounded down, for a positive `b`. Plain division rounds toward zero and would put
// minute -1 in day 0; here FloorDiv(-1, 1440) = -(1440 / 1440) = -1. Elsewhere -FloorDiv(-a, b) is
// used to round up.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Keeps a field of any length from filling a message: past 40 bytes it is cut and marked with
// dots.
std::string Shorten(std::string_view s) {
  return s.size() > 40 ? std::string(s.substr(0, 40)) + "..." : std::string(s);
}

// Names the first twelve columns and, if there are more, says how many there are in all.
std::string ColumnList(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size() && i < 12; ++i) text += (i ? ", " : "") + names[i];
  if (names.size() > 12) text += ", ... (" + std::to_string(names.size()) + " in all)";
  return text;
}

// The steps a source may have: the run's own, and shorter ones that are
// averaged to them.
constexpr int kSourceSteps[] = {1, 2, 5, 10, 15, 20, 30, 60};
// How much output is gathered before it goes to the sink.
constexpr size_t kOutputPiece = 1 << 16;

// The steps a row may have. Those under 30 min are averaged, so this is not the list of steps that
// can be written.
bool AllowedStep(std::int64_t step) {
  for (int s : kSourceSteps) {
    if (step == s) return true;
  }
  return false;
}

std::string StepRefusal(std::int64_t step) {
  return ": QSF runs at 30 or 60 min steps (and averages rows of 1, 2, 5, 10, 15 or 20 min to "
         "them); " +
         std::to_string(step) + " min is none of these";
}

// Both arguments are positive steps. For 20 and 30 the pair goes to (30, 20), (20, 10), (10, 0)
// and gives 10.
std::int64_t Gcd(std::int64_t a, std::int64_t b) {
  while (b != 0) {
    const std::int64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// Lines of a source that comes in pieces. CR LF, LF and a lone CR each end
// a line (files come from every system, and some mix them); each kind is
// counted, for the warning on a mixture. A line may be of any length.
class LineSplitter {
 public:
  // Calls `line` with each complete line, its end left off, and keeps an unfinished one for the
  // next piece. The view handed over lasts only for that call. False as soon as `line` gives
  // false, with the rest of the piece unread.
  template <class F>
  bool Feed(std::string_view piece, F& line) {
    size_t i = 0;
    // The last piece ended in a CR. Its line was handed on then, so only the kind of line end is
    // still open: an LF now belongs to that CR and must not end a second, empty line.
    if (pendingCr_ && !piece.empty()) {
      pendingCr_ = false;
      if (piece[0] == '\n') {
        ++crlf;
        i = 1;
      } else {
        ++cr;
      }
    }
    while (i < piece.size()) {
      // The next LF, then a CR before it: two library scans beat one loop
      // that looks for either byte.
      const char* base = piece.data();
      const void* lfAt = std::memchr(base + i, '\n', piece.size() - i);
      size_t j = lfAt ? static_cast<const char*>(lfAt) - base : piece.size();
      // The CR is looked for only up to the LF found, so `j` ends at whichever comes first.
      if (const void* crAt = std::memchr(base + i, '\r', j - i))
        j = static_cast<const char*>(crAt) - base;
      if (j == piece.size()) {
        // No line end in the rest of the piece: it waits here until a later piece or Finish
        // completes it.
        carry_.append(piece.substr(i));
        return true;
      }
      std::string_view text = piece.substr(i, j - i);
      // The copy is made only for a line that spans pieces; the others are handed on as views of
      // the piece.
      if (!carry_.empty()) {
        carry_.append(text);
        text = carry_;
      }
      const bool ok = line(text);
      // Cleared after the call and not before, since `text` may be a view of it.
      carry_.clear();
      if (!ok) return false;
      if (piece[j] == '\n') {
        ++lf;
        i = j + 1;
      } else if (j + 1 == piece.size()) {
        // Whether an LF follows cannot be known until the next piece comes.
        pendingCr_ = true;
        i = j + 1;
      } else if (piece[j + 1] == '\n') {
        ++crlf;
        i = j + 2;
      } else {
        ++cr;
        i = j + 1;
      }
    }
    return true;
  }
  template <class F>
  bool Finish(F& line) {
    // A CR that ended the source had no LF after it, so it counts as a lone one.
    if (pendingCr_) ++cr;
    pendingCr_ = false;
    // A source that ends with a line end leaves nothing here, so no empty last line is made up.
    if (carry_.empty()) return true;
    const std::string last = std::move(carry_);
    carry_.clear();
    return line(std::string_view(last));
  }
  std::int64_t crlf = 0, lf = 0, cr = 0;

 private:
  std::string carry_;
  bool pendingCr_ = false;
};

// UTF-16 text, told by its byte-order mark or by the NUL bytes that ASCII
// characters have in it.
bool LooksLikeUtf16(std::string_view b) {
  if (b.starts_with("\xFF\xFE") || b.starts_with("\xFE\xFF")) return true;
  // The test by NUL bytes needs four of them, so a first piece shorter than that can be told only
  // by its mark.
  if (b.size() < 4) return false;
  return (b[0] != 0 && b[1] == 0 && b[2] != 0 && b[3] == 0) ||
         (b[0] == 0 && b[1] != 0 && b[2] == 0 && b[3] != 0);
}

// The layout a header line (the first line that is not blank or a comment)
// shows by itself.
Layout LayoutOfHeader(std::string_view line, std::int64_t comments) {
  std::vector<std::string_view> fields;
  SplitFields(line, ',', std::string_view::npos, fields);
  // Only the first field is looked at here: the column names of a TOA5 file stand on its second
  // line.
  if (!fields.empty() && Bare(fields[0]) == "TOA5") return Layout::kToa5;
  bool start = false, end = false;
  for (std::string_view f : fields) {
    start = start || Bare(f) == "TIMESTAMP_START";
    end = end || Bare(f) == "TIMESTAMP_END";
  }
  // Both network layouts have the same two stamp columns; comment lines ahead of the header are
  // what tells them apart.
  if (start && end) return comments > 0 ? Layout::kAmeriflux : Layout::kFluxnet;
  return Layout::kDetect;
}

std::vector<std::string> SplitAt(const std::string& text, char sep) {
  std::vector<std::string> items;
  for (size_t start = 0;;) {
    const size_t at = text.find(sep, start);
    // At the last item `at` is npos, and the overlong count is cut to what is left. An empty text
    // gives one empty item, not none.
    items.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return items;
    start = at + 1;
  }
}

std::string Shortest(double value) {
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double, so a
  // mean of 1.75 is written "1.75".
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// One value of a row: the text to copy through (empty: missing) and its
// number.
struct Value {
  // A view of the line being read, good only until Row returns. Empty stands for missing, and
  // `number` then means nothing.
  std::string_view text;
  double number = 0;
};

// The sum of one output step's shorter rows, weighted by how much of the
// step each covers (in units of the greatest common divisor of the two
// steps, so the weights of rows that divide the step are 1 and the mean is
// the plain mean, added in time order).
struct Sum {
  std::int64_t weight = 0;
  double total = 0;
  void Add(std::int64_t w, const Value& v) {
    // A missing value adds neither weight nor total, so the mean is over the rows present, and
    // FlushSum can tell from the weight how much of the step was covered.
    if (v.text.empty()) return;
    weight += w;
    total += w == 1 ? v.number : static_cast<double>(w) * v.number;
  }
};

class Converter {
 public:
  Converter(const Options& o, Summary* s, Error* e) : o_(o), s_(*s), e_(*e) {}

  bool Run(const PieceSource& read, const PieceSink& write);

 private:
  // Where the next line belongs: before the header, at the names line of a TOA5 file, in the
  // header lines after the names, or among the rows. Pass also reads it at the end to tell at
  // which point a source broke off.
  enum class State { kSeek, kToa5Names, kExtraHeader, kRows };

  bool Fail(std::int64_t line, std::string column, std::string text) {
    e_ = {line, std::move(column), std::move(text), false};
    return false;
  }
  int Find(const std::string& name) const {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return static_cast<int>(i);
    }
    return -1;
  }
  bool Once(const std::string& name, int index);
  bool Pass(const PieceSource& read);
  bool Line(std::string_view line);
  bool Header(std::string_view line);
  bool ExtraHeader(std::string_view line, int index);
  bool CheckUnit(std::string_view units, int column);
  bool FindColumns();
  Value ValueOf(std::string_view field, std::map<std::string, std::int64_t>& reasons);
  bool Row(std::string_view line);
  bool Survey(std::int64_t end, const Value& flux);
  bool PlanStart();
  bool PlanStep();
  bool PlanEnd();
  bool Finish();
  bool Place(std::int64_t end, const Value& flux, const Value& g);
  void Label(std::int64_t k);
  void MissingUpTo(std::int64_t k, bool atEnd);
  void FlushSum();
  bool Emit(bool last);
  std::string TimeName() const;

  // The converter holds references, so the options, summary and error must live as long as it
  // does.
  const Options& o_;
  Summary& s_;
  Error& e_;
  bool writing_ = false;   // the second pass
  bool combined_ = false;  // one pass: the step was known from the first row
  const PieceSink* write_ = nullptr;
  // Points at a local of Pass and is good only while Pass runs; PlanEnd, called from there, reads
  // the counts of line ends through it.
  LineSplitter* lines_ = nullptr;

  // What the header says (the same on both passes).
  State state_ = State::kSeek;
  std::int64_t lineNo_ = 0, comments_ = 0, headerLine_ = 0;
  // Header lines still to come, the number of the one at hand counted from the names line as 1,
  // and the number of the one that states the units.
  int extraLeft_ = 0, extraIndex_ = 0, unitsLine_ = 0;
  Layout layout_ = Layout::kDetect;
  char sep_ = ',';
  std::vector<std::string> names_;
  std::vector<int> time_;  // the time columns
  std::string timeFormat_;
  int flux_ = -1, g_ = -1, start_ = -1, end_ = -1;
  size_t last_ = 0;  // highest field index needed
  std::vector<std::string_view> fields_;
  // The time fields of a row in several columns, joined by \x1f; kept as a member so its memory
  // serves every row.
  std::string joined_;
  Stamp12Reader startStamps_, endStamps_;

  // The first pass: the rows' order and step.
  std::int64_t step_ = 0;  // the rows' own step (minutes)
  std::int64_t rows_ = 0, fluxPresent_ = 0;
  std::int64_t first_ = 0, last_end_ = 0, prevEnd_ = 0, prevLine_ = 0, secondLine_ = 0;
  // The shortest gap between two stamps so far, 0 while there is none. It becomes the step where
  // nothing else tells it.
  std::int64_t shortest_ = 0, firstLine_ = 0;
  bool firstZ_ = true;

  // The second pass: the grid written.
  std::int64_t out_ = 0;            // the output step (minutes)
  std::int64_t unit_ = 1;           // weight unit of averaging (minutes)
  std::int64_t k0_ = 0, kEnd_ = 0;  // first and last output step written, as end / out_
  std::int64_t next_ = 0;           // the next output step to write
  bool written_ = false;            // a step with a source row is out
  std::int64_t sumK_ = -1;          // the output step being averaged; -1: none
  Sum fluxSum_, gSum_;
  std::string text_;  // output not yet handed on
  // The day of date_; no day is this one (day -1 is 1969/12/31).
  std::int64_t day_ = std::numeric_limits<std::int64_t>::min();
  char date_[16] = {};
  size_t dateLength_ = 0;  // of the text in date_
};

// `index` is the first column of that name, so only the columns after it need looking at. Without
// this the first of two would be taken in silence.
bool Converter::Once(const std::string& name, int index) {
  for (size_t i = index + 1; i < names_.size(); ++i) {
    if (names_[i] == name) {
      return Fail(headerLine_, name,
                  "the header names column '" + name + "' twice (fields " +
                      std::to_string(index + 1) + " and " + std::to_string(i + 1) +
                      "): rename one, so the column meant is plain");
    }
  }
  return true;
}

// Reads one field as a value or as missing, and counts each missing one under its reason. The
// tests go from text to number: markers such as "BAD" or "#N/A" must be caught before the field is
// judged as a number.
Value Converter::ValueOf(std::string_view field, std::map<std::string, std::int64_t>& reasons) {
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
  double x = 0;
  // Nearly every value is a short decimal with or without a sign, which
  // the exact reader takes as from_chars would (both round correctly).
  const bool sign = v.front() == '-' || v.front() == '+';
  if (ReadShortDecimal(sign ? v.substr(1) : v, &x)) {
    // The short reader was given the digits without their sign, so a minus is put back here.
    if (v.front() == '-') x = -x;
  } else {
    if (!checks::IsWhollyNumber(v)) {
      ++reasons[v == "NAN" || v == "NaN" || v == "nan" ? std::string(v) : "not a number"];
      return {};
    }
    // from_chars takes a leading minus but not a plus, so the plus has to go.
    std::string_view digits = v.front() == '+' ? v.substr(1) : v;
    std::from_chars(digits.data(), digits.data() + digits.size(), x);
  }
  if (!std::isfinite(x)) {
    ++reasons[std::string(v)];
    return {};
  }
  // -9999 is the missing marker of the two network layouts only. In other files it is an ordinary
  // number unless --missing names it.
  const bool network = layout_ == Layout::kFluxnet || layout_ == Layout::kAmeriflux;
  if (network && x == -9999) {
    ++reasons["-9999"];
    return {};
  }
  if (x == -9999.9) {  // QSF's own marker: say it as #N/A
    ++reasons["-9999.9"];
    return {};
  }
  // Markers are compared a second time, now by value, so "0.0" also catches "0" and "-0.000". A
  // marker that is not wholly a number counts by its text alone, as above.
  for (const std::string& m : o_.missing) {
    double y;
    const auto r = std::from_chars(m.data(), m.data() + m.size(), y);
    if (r.ec == std::errc() && r.ptr == m.data() + m.size() && x == y) {
      ++reasons["'" + m + "' (--missing)"];
      return {};
    }
  }
  // The text goes along with the number, so a row that is not averaged is written with the digits
  // of the source and no rounding.
  return {v, x};
}

bool Converter::FindColumns() {
  // Finds one column, either by the name given or as the first of the defaults in the header, and
  // refuses a name that appears twice. An empty name counts as "auto" here, so a G left out must
  // be kept from reaching it.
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
      return Once(given, *index);
    }
    for (const char* d : defaults) {
      if ((*index = Find(d)) >= 0) {
        *name = d;
        return Once(d, *index);
      }
    }
    std::string tried;
    for (const char* d : defaults) tried += std::string(tried.empty() ? "" : ", ") + d;
    return Fail(headerLine_, "",
                std::string("none of ") + tried + " is in the header: name the column with " +
                    option + "; the columns are " + ColumnList(names_));
  };
  // The header is read again on the second pass, and the time columns would otherwise be listed
  // twice.
  time_.clear();
  if (!pick(o_.flux, kFluxDefaults, "--flux", &flux_, &s_.fluxColumn)) return false;
  // Without a G option `g_` stays -1, and G then appears neither in the output nor in the summary.
  if (!o_.g.empty() && !pick(o_.g, kGDefaults, "--g", &g_, &s_.gColumn)) return false;
  // Rows are cut only up to this field, so it has to cover every column read: flux and G here, and
  // the time columns further down.
  last_ = std::max<size_t>(flux_, g_ < 0 ? 0 : g_);
  if (layout_ == Layout::kFluxnet || layout_ == Layout::kAmeriflux) {
    start_ = Find("TIMESTAMP_START");
    end_ = Find("TIMESTAMP_END");
    if (start_ < 0 || end_ < 0) {
      return Fail(headerLine_, start_ < 0 ? "TIMESTAMP_START" : "TIMESTAMP_END",
                  std::string("no column '") + (start_ < 0 ? "TIMESTAMP_START" : "TIMESTAMP_END") +
                      "' in the header of a flux-network file");
    }
    if (!Once("TIMESTAMP_START", start_) || !Once("TIMESTAMP_END", end_)) return false;
    last_ = std::max<size_t>(last_, std::max(start_, end_));
    return true;
  }
  std::vector<std::string> columns;
  // With no time column named and no TOA5 file, `time_` stays empty and Row counts the time from
  // --start and --step.
  if (!o_.timeColumn.empty()) {
    columns = SplitAt(o_.timeColumn, ',');
  } else if (layout_ == Layout::kToa5) {
    columns = {"TIMESTAMP"};
  }
  timeFormat_ = o_.timeFormat;
  if (columns.size() > 1) {
    const std::vector<std::string> formats = SplitAt(o_.timeFormat, ',');
    if (o_.timeFormat.empty() || formats.size() != columns.size()) {
      return Fail(0, "",
                  "--time names " + std::to_string(columns.size()) +
                      " columns: --time-format gives the format of each, joined by ',' (e.g. "
                      "%Y,%m,%d,%H,%M)");
    }
    // The formats are joined by the same \x1f that Row puts between the fields, so each field must
    // be used up by its own format and cannot run into the next: "%Y,%j" becomes "%Y\x1f%j" and
    // meets "2019\x1f32".
    timeFormat_.clear();
    for (size_t i = 0; i < formats.size(); ++i) timeFormat_ += (i ? "\x1f" : "") + formats[i];
  }
  for (const std::string& name : columns) {
    const int index = Find(name);
    if (index < 0) {
      return Fail(headerLine_, name,
                  layout_ == Layout::kToa5 && o_.timeColumn.empty()
                      ? "no column '" + name + "' in the header of a TOA5 file"
                      : "no column '" + name + "' in the header (--time); the columns are " +
                            ColumnList(names_));
    }
    if (!Once(name, index)) return false;
    time_.push_back(index);
    last_ = std::max<size_t>(last_, index);
  }
  return true;
}

bool Converter::CheckUnit(std::string_view units, int column) {
  // No G column was asked for, so there is no unit to check.
  if (column < 0) return true;
  std::vector<std::string_view> fields;
  SplitFields(units, sep_, std::string_view::npos, fields);
  const std::string unit =
      static_cast<size_t>(column) < fields.size() ? Unquote(fields[column]) : "";
  // Noted before the unit is judged, so the summary has it after a refusal too.
  if (column == flux_) s_.fluxUnit = unit;
  // A blank unit, or a units line too short to reach the column, is accepted; the summary then
  // says that the file states none.
  if (unit.empty() || IsFluxDensityUnit(unit)) return true;
  const std::string& name = names_[column];
  if (o_.unitOk) {
    // Warnings are not cleared between passes, so the second one must not add this again.
    if (!writing_) {
      s_.warnings.push_back("line " + std::to_string(lineNo_) + ": column " + name +
                            ": the unit is '" + unit + "', taken as W m-2 (--unit-ok)");
    }
    return true;
  }
  return Fail(lineNo_, name,
              "the unit of '" + name + "' is '" + unit +
                  "', not a radiation flux density (W m-2): name the flux column with --flux, "
                  "or give --unit-ok if its values are W m-2 all the same");
}

bool Converter::Header(std::string_view line) {
  if (layout_ == Layout::kDetect) {
    layout_ = LayoutOfHeader(line, comments_);
    if (layout_ == Layout::kDetect) {
      // A header that shows no layout by itself is still read as a delimited file if the options
      // say where the time comes from.
      if (o_.timeColumn.empty() && o_.start.empty()) {
        return Fail(lineNo_, "",
                    "not a layout qsf-import knows by itself (no TIMESTAMP_START and "
                    "TIMESTAMP_END, not TOA5): give --layout delimited with --time COLUMN or "
                    "--start and --step");
      }
      layout_ = Layout::kDelimited;
    }
  }
  s_.layout = layout_;
  // --sep counts for delimited files only; the other layouts are separated by commas whatever it
  // says.
  sep_ = layout_ == Layout::kDelimited ? o_.separator : ',';
  if (layout_ == Layout::kToa5) {
    if (Bare(line.substr(0, line.find(','))) != "TOA5") {
      return Fail(lineNo_, "", "a TOA5 file begins with \"TOA5\"");
    }
    state_ = State::kToa5Names;
    return true;
  }
  headerLine_ = lineNo_;
  fields_.clear();
  SplitFields(line, sep_, std::string_view::npos, fields_);
  names_.clear();
  for (std::string_view f : fields_) names_.push_back(Unquote(f));
  // A row needs a value and, as a rule, a time, so a single name points to the wrong separator:
  // the whole header was read as one field.
  if (layout_ == Layout::kDelimited && names_.size() < 2) {
    return Fail(lineNo_, "",
                std::string("the header holds one column only: is the separator ") +
                    (sep_ == '\t' ? "tab" : std::string("'") + sep_ + "'") + " right (--sep)?");
  }
  if (!FindColumns()) return false;
  extraLeft_ = 0;
  if (layout_ == Layout::kDelimited) {
    // The lines after the names line. A units row beyond --header-lines stretches the header to
    // reach it: 1 header line with the units in row 2 gives max(1, 2) - 1 = 1 more line.
    extraLeft_ = std::max(o_.headerLines, o_.unitsRow) - 1;
    unitsLine_ = o_.unitsRow;
  }
  extraIndex_ = 1;
  state_ = extraLeft_ > 0 ? State::kExtraHeader : State::kRows;
  return true;
}

bool Converter::ExtraHeader(std::string_view line, int index) {
  if (layout_ == Layout::kToa5) {
    // Line 3 the units, line 4 the processing; a time stamp in either is a
    // data row where a header line is missing, and that row would be lost.
    const std::vector<std::string_view>& f = fields_;
    SplitFields(line, sep_, std::string_view::npos, fields_);
    std::int64_t minutes;
    // Only the first time column is tried. Units and processing lines hold words or nothing there,
    // so a text that reads as a time must come from a data row.
    if (!time_.empty() && static_cast<size_t>(time_[0]) < f.size() &&
        ParseTimeLabel(Bare(f[time_[0]]), &minutes)) {
      return Fail(lineNo_, names_[time_[0]],
                  std::string("line ") + std::to_string(lineNo_) + " of a TOA5 file is its " +
                      (index == 2 ? "units" : "processing") + " line, but this is a data row ('" +
                      Shorten(Bare(f[time_[0]])) +
                      "'): a header line is missing, and the row would be lost");
    }
    return index == 2 ? CheckUnit(line, flux_) && CheckUnit(line, g_) : true;
  }
  if (index == unitsLine_) return CheckUnit(line, flux_) && CheckUnit(line, g_);
  return true;
}

// The time columns as messages name them, joined by commas; empty where the time comes from
// --start.
std::string Converter::TimeName() const {
  if (layout_ == Layout::kFluxnet || layout_ == Layout::kAmeriflux) return "TIMESTAMP_END";
  std::string name;
  for (size_t i = 0; i < time_.size(); ++i) name += (i ? "," : "") + names_[time_[i]];
  return name;
}

bool Converter::Line(std::string_view line) {
  ++lineNo_;
  switch (state_) {
    case State::kSeek:
      if (TrimBlanks(line).empty()) return true;
      // Only a '#' in the very first byte makes a comment here. The number of comments matters, as
      // it tells the two network layouts apart.
      if (line.front() == '#' && o_.layout != Layout::kToa5) {
        ++comments_;
        return true;
      }
      return Header(line);
    case State::kToa5Names:
      headerLine_ = lineNo_;
      fields_.clear();
      SplitFields(line, sep_, std::string_view::npos, fields_);
      names_.clear();
      for (std::string_view f : fields_) names_.push_back(Unquote(f));
      if (!FindColumns()) return false;
      // The units and the processing line are still to come.
      extraLeft_ = 2;
      extraIndex_ = 1;
      state_ = State::kExtraHeader;
      return true;
    case State::kExtraHeader:
      ++extraIndex_;
      // The state moves on before the line is checked, so the line after the last header line is a
      // row. Blank lines are not skipped here: each counts as a header line.
      if (--extraLeft_ == 0) state_ = State::kRows;
      return ExtraHeader(line, extraIndex_);
    case State::kRows:
      return Row(line);
  }
  return true;
}

bool Converter::Row(std::string_view line) {
  // A row that starts with a digit is not blank: the first byte tells.
  const bool digit = !line.empty() && line.front() >= '0' && line.front() <= '9';
  if (!digit && TrimBlanks(line).empty()) return true;
  const bool network = layout_ == Layout::kFluxnet || layout_ == Layout::kAmeriflux;
  // Comments among the rows belong to the network layouts; elsewhere such a line is read as a row.
  if (network && line.front() == '#') return true;
  size_t cut = 0;
  const bool plain = CutPlainFields(line, sep_, last_, fields_, &cut);
  // SplitFields clears `fields_` first, so whatever the fast walk left in it is gone.
  if (!plain) SplitFields(line, sep_, last_, fields_);
  // Every index used below is at most `last_`, so this one test covers all the reads from
  // `fields_`.
  if (fields_.size() <= last_) {
    const std::string& name = names_[std::min(last_, names_.size() - 1)];
    return Fail(lineNo_, name,
                std::to_string(fields_.size()) + " field(s), but column '" + name + "' is field " +
                    std::to_string(last_ + 1) + ": is the line cut short?");
  }
  // Every field is counted once, on the first pass; quotes may hide
  // separators, so only a line without them is counted by its separators.
  size_t count = 0;
  if (!writing_) {
    size_t rest = 0;
    bool quoted = !plain;
    // `cut` is at the separator after the last field needed, so each separator from there on
    // stands for one field more. For "a,b,c,d" with `last_` 1, two fields are cut and ",c,d" holds
    // two separators: four in all.
    if (plain) CountSeparators(line.substr(cut), sep_, &rest, &quoted);
    if (!quoted) {
      // The rest counted from the separator after the last field cut.
      count = fields_.size() + rest;
    } else {
      std::vector<std::string_view> all;
      SplitFields(line, sep_, std::string_view::npos, all);
      count = all.size();
    }
  }
  // Only too many fields are refused. A line with fewer than the header names passes if it reaches
  // the last column needed. On the second pass `count` stays 0.
  if (count > names_.size()) {
    return Fail(lineNo_, "",
                std::to_string(count) + " fields where the header names " +
                    std::to_string(names_.size()) +
                    " columns: a value with a decimal comma ('1,5') in a file separated by "
                    "commas? (--sep names another separator)");
  }
  ++s_.rowsRead;
  std::int64_t end = 0;
  if (network) {
    std::int64_t a = 0;
    if (!startStamps_.Read(fields_[start_], &a)) {
      return Fail(lineNo_, "TIMESTAMP_START",
                  "'" + Shorten(Bare(fields_[start_])) + "' is not a time stamp YYYYMMDDHHMM");
    }
    if (!endStamps_.Read(fields_[end_], &end)) {
      return Fail(lineNo_, "TIMESTAMP_END",
                  "'" + Shorten(Bare(fields_[end_])) + "' is not a time stamp YYYYMMDDHHMM");
    }
    const std::int64_t step = end - a;
    // The first row of a network file sets the step, and every later row must have the same one
    // between its two stamps.
    if (rows_ == 0 && !writing_) {
      if (!AllowedStep(step)) {
        return Fail(
            lineNo_, "TIMESTAMP_END",
            "a step of " + std::to_string(step) + " min from TIMESTAMP_START" + StepRefusal(step));
      }
      step_ = step;
    } else if (step != step_) {
      return Fail(lineNo_, "TIMESTAMP_END",
                  "a step of " + std::to_string(step) + " min, where the rows before step by " +
                      std::to_string(step_) + " min: mixed steps");
    }
  } else if (!time_.empty()) {
    std::string_view text = Bare(fields_[time_[0]]);
    if (time_.size() > 1) {
      joined_.clear();
      for (size_t i = 0; i < time_.size(); ++i) {
        if (i) joined_ += '\x1f';
        joined_ += Bare(fields_[time_[i]]);
      }
      text = joined_;
    }
    const bool ok =
        timeFormat_.empty() ? ParseTimeLabel(text, &end) : ParseWithFormat(text, timeFormat_, &end);
    if (!ok) {
      std::string shown(text);
      // The joining byte is turned into a blank, so the message shows the fields as a person would
      // write them.
      std::replace(shown.begin(), shown.end(), '\x1f', ' ');
      return Fail(lineNo_, TimeName(),
                  "'" + Shorten(shown) + "' is not a time stamp" +
                      (o_.timeFormat.empty() ? std::string(" of a shape qsf-import knows")
                                             : " of the form " + o_.timeFormat) +
                      (rows_ == 0 ? " (a units line? --header-lines 2 skips it)" : ""));
    }
    // Taken from the first row alone; PlanEnd uses it to note the offset as UTC.
    if (rows_ == 0) firstZ_ = text.ends_with('Z');
  } else {
    if (rows_ == 0 && !ParseTimeLabel(o_.start, &first_)) {
      return Fail(0, "", "--start '" + o_.start + "' is not a date and time (YYYY/MM/DD HH:MM)");
    }
    if (o_.stepMinutes != 30 && o_.stepMinutes != 60) {
      return Fail(0, "", "--step is 30 or 60 (minutes)");
    }
    step_ = o_.stepMinutes;
    // Rows are numbered from 0, so the first lies on --start itself. Blank lines are not rows and
    // take up no time.
    end = first_ + rows_ * step_;
  }
  // Where the step is known from the first row (a network's file, --start
  // and --step), checking and writing go in one pass.
  if (rows_ == 0 && !writing_ && step_ != 0) {
    combined_ = true;
    first_ = end;
    // Must come before the first Place, which needs the output step, the first step written and
    // the head lines made there.
    if (!PlanStart()) return false;
  }
  const Value flux = ValueOf(fields_[flux_], s_.fluxMissing);
  // The first pass of two needs only whether the flux is there.
  const Value g = g_ >= 0 && (writing_ || combined_) ? ValueOf(fields_[g_], s_.gMissing) : Value{};
  bool ok = writing_ ? Place(end, flux, g) : Survey(end, flux);
  // In a single pass a row is first checked against the one before and then written, so Place
  // never sees a time that repeats or goes backwards.
  if (ok && combined_) ok = Place(end, flux, g);
  ++rows_;
  return ok;
}

bool Converter::Survey(std::int64_t end, const Value& flux) {
  if (rows_ == 0) {
    first_ = end;
    firstLine_ = lineNo_;
  } else {
    // Measured between the stamps as given. Where they mark the starts of the steps, both are off
    // by the same amount and the gap is right all the same.
    const std::int64_t gap = end - prevEnd_;
    if (rows_ == 1) secondLine_ = lineNo_;
    if (gap == 0) {
      return Fail(lineNo_, TimeName(),
                  "the time stamp " + FormatTimeLabel(end) + " of line " +
                      std::to_string(prevLine_) + " again: duplicate stamps");
    }
    if (gap < 0) {
      return Fail(lineNo_, TimeName(),
                  "time goes backwards: " + FormatTimeLabel(end) + " after " +
                      FormatTimeLabel(prevEnd_) + " on line " + std::to_string(prevLine_));
    }
    if (gap > kLongestGapDays * 1440) {
      return Fail(lineNo_, TimeName(),
                  "a gap of " + std::to_string(gap / 1440) + " days after line " +
                      std::to_string(prevLine_) + ": is a time stamp wrong?");
    }
    // Gaps can only be longer than the step where rows are absent, so the shortest one is taken
    // for the step.
    if (shortest_ == 0 || gap < shortest_) shortest_ = gap;
  }
  prevEnd_ = end;
  prevLine_ = lineNo_;
  last_end_ = end;
  if (!flux.text.empty()) ++fluxPresent_;
  return true;
}

// The output step and the first day written, once the rows' step and the
// first row are known.
bool Converter::PlanStart() {
  s_.sourceStepMinutes = static_cast<int>(step_);
  // The step asked for, or else the rows' own if it is 30 min or more, or else 30: 10-minute rows
  // are averaged to half-hours, hourly ones stay hourly.
  out_ = o_.stepOut != 0 ? o_.stepOut : step_ >= 30 ? step_ : 30;
  if (step_ > out_) {
    return Fail(0, "",
                "the rows step by " + std::to_string(step_) + " min: rows are averaged to " +
                    std::to_string(out_) + "-minute steps, never split (--step-out)");
  }
  // For 20-minute rows and a 30-minute output this is 10, so every share of a row in a step is a
  // whole number of units.
  unit_ = Gcd(step_, out_);
  const std::int64_t firstEnd = first_ + (o_.stampsMarkStart ? step_ : 0);
  // The end of the output step in which the first row begins. With 10-minute rows and a first end
  // at minute 10 the row begins at 0, and (0 + 1) * 30 = 30.
  const std::int64_t firstOut = (FloorDiv(firstEnd - step_, out_) + 1) * out_;
  // A label at 00:00 counts for the date it bears, not for the day it ends. A first end at minute
  // 1440 gives day 1 and so a first step written at 1470; the row at 1440 is then left out.
  std::int64_t day = FloorDiv(firstOut, 1440);
  s_.yearStartRule = "the first label's date";
  if (!o_.yearStart.empty()) {
    std::int64_t m = 0;
    if (!ParseWithFormat(o_.yearStart, "%Y/%m/%d", &m)) {
      return Fail(0, "", "--year-start '" + o_.yearStart + "' is not a date YYYY/MM/DD");
    }
    day = FloorDiv(m, 1440);
    s_.yearStartRule = "--year-start";
  }
  // The first step ends one output step after midnight, as labels are step ends. Day 1 at 30 min
  // gives (1440 + 30) / 30 = 49.
  k0_ = (day * 1440 + out_) / out_;
  next_ = k0_;
  s_.stepsPerDay = static_cast<int>(1440 / out_);
  s_.firstLabel = FormatTimeLabel(k0_ * out_);
  // Two head lines, the names and the units. They wait in `text_` and go out with the first rows.
  text_ = "Date (end of each step; the source file's own time zone)," + s_.fluxColumn;
  if (g_ >= 0) text_ += "," + s_.gColumn;
  text_ += "\n--,W m-2";
  if (g_ >= 0) text_ += ",W m-2";
  text_ += "\n";
  return true;
}

// After the first pass: the step, where the stamps alone tell it.
bool Converter::PlanStep() {
  if (rows_ == 0) return Fail(0, "", "no data rows after the header");
  if (step_ == 0) {
    // No gap was ever measured, which means the source held one row.
    if (shortest_ == 0) {
      return Fail(firstLine_, "", "one row tells no step: give --start and --step");
    }
    if (!AllowedStep(shortest_)) {
      return Fail(
          secondLine_, TimeName(),
          "the time stamps step by " + std::to_string(shortest_) + " min" + StepRefusal(shortest_));
    }
    step_ = shortest_;
  }
  return PlanStart();
}

// Once every row is read: what the rows as a whole say, and the last day.
bool Converter::PlanEnd() {
  if (rows_ == 0) return Fail(0, "", "no data rows after the header");
  if (fluxPresent_ == 0) {
    return Fail(0, s_.fluxColumn,
                "no value at all in column '" + s_.fluxColumn + "': all " + std::to_string(rows_) +
                    " rows are missing, so there is nothing to run");
  }
  if (fluxPresent_ * 2 < rows_) {
    s_.warnings.push_back("column " + s_.fluxColumn + ": " + std::to_string(rows_ - fluxPresent_) +
                          " of " + std::to_string(rows_) + " rows have no value (more than half)");
  }
  // Each comparison counts as 0 or 1, so the sum is the number of kinds seen.
  if ((lines_->crlf > 0) + (lines_->lf > 0) + (lines_->cr > 0) > 1) {
    s_.warnings.push_back("the line ends are mixed (" + std::to_string(lines_->crlf) + " CR LF, " +
                          std::to_string(lines_->lf) + " LF, " + std::to_string(lines_->cr) +
                          " CR alone): each is read as a line end");
  }
  // Said only where one column holds the whole time, since a 'Z' at the end of joined fields would
  // be part of the last one.
  if (time_.size() == 1 && firstZ_) s_.utcOffset = "+00:00";
  // Survey kept the stamps as they stand, so the shift from a step's start to its end is made
  // here.
  const std::int64_t shift = o_.stampsMarkStart ? step_ : 0;
  const std::int64_t firstEnd = first_ + shift, lastEnd = last_end_ + shift;
  // Rounded up to the end of the output step that holds the last row: 1450 at 30 min gives 1470.
  const std::int64_t lastOut = -FloorDiv(-lastEnd, out_) * out_;
  const std::int64_t gridStart = k0_ * out_;
  // Half-hours stamped 00:00 to 23:30 show it: the first end is 0, the grid starts at 30, and the
  // span of 1410 min is 1440 - 30.
  if (o_.yearStart.empty() && !o_.stampsMarkStart && gridStart == firstEnd + out_ &&
      firstEnd % 1440 == 0 && (lastEnd - firstEnd) % 1440 == 1440 - step_) {
    // A first label at 00:00 that ends its day, a last one at the step
    // before midnight: the look of stamps that mark the steps' starts.
    s_.warnings.push_back("the first stamp is " + FormatClock(firstEnd) + " and the last " +
                          FormatClock(lastEnd) +
                          ": if the stamps mark the steps' starts, give --stamps-mark start");
  }
  if (gridStart > lastOut) {
    return Fail(0, "",
                "the first day written, " + FormatTimeLabel(gridStart).substr(0, 10) +
                    ", begins after the last row (" + FormatTimeLabel(lastEnd) +
                    "): nothing would be written");
  }
  // The last day is filled up to its midnight: a last step at 1470 gives 2880, while one at 1440
  // already ends its day and stays.
  const std::int64_t gridEnd = -FloorDiv(-lastOut, 1440) * 1440;
  kEnd_ = gridEnd / out_;
  s_.stepsWritten = kEnd_ - k0_ + 1;
  s_.lastLabel = FormatTimeLabel(gridEnd);
  return true;
}

// Adds the label of step `k`, its end, to `text_`. The date is formatted only when the day
// changes. At 30 min, k = 48 is minute 1440 and is written as 00:00 of the next day.
void Converter::Label(std::int64_t k) {
  const std::int64_t t = k * out_;
  const std::int64_t tDay = FloorDiv(t, 1440);
  if (tDay != day_) {
    day_ = tDay;
    int y = 0, mo = 0, d = 0;
    CivilFromDays(day_, &y, &mo, &d);
    std::snprintf(date_, sizeof date_, "%04d/%02d/%02d ", y, mo, d);
    dateLength_ = std::strlen(date_);
  }
  // FloorDiv put `t` in its day, so this is 0 to 1439 even for times before 1970, and the clock
  // digits come out right.
  const int inDay = static_cast<int>(t - day_ * 1440);
  const int h = inDay / 60, mi = inDay % 60;
  const char clock[5] = {static_cast<char>('0' + h / 10), static_cast<char>('0' + h % 10), ':',
                         static_cast<char>('0' + mi / 10), static_cast<char>('0' + mi % 10)};
  const size_t at = text_.size();
  text_.resize(at + dateLength_ + sizeof clock);
  std::memcpy(text_.data() + at, date_, dateLength_);
  std::memcpy(text_.data() + at + dateLength_, clock, sizeof clock);
}

// #N/A rows for the steps before `k` that no row reached: padding before
// the first row and after the last, inserted rows between.
void Converter::MissingUpTo(std::int64_t k, bool atEnd) {
  // `next_` is the first step not yet written. Carrying it on from row to row is what leaves no
  // hole and no double in the grid.
  for (; next_ < k; ++next_) {
    Label(next_);
    text_ += g_ >= 0 ? ",#N/A,#N/A\n" : ",#N/A\n";
    // Before any row is out the steps are padding at the start; after that they are gaps between
    // rows, unless the end is being filled.
    ++(atEnd ? s_.padEnd : written_ ? s_.rowsInserted : s_.padStart);
  }
}

// The averaged step: the mean where enough of it is present.
void Converter::FlushSum() {
  if (sumK_ < 0) return;
  // Steps skipped since the last row have to be written before this one, so that the output stays
  // in time order.
  MissingUpTo(sumK_, false);
  Label(sumK_);
  const std::int64_t full = out_ / unit_;
  auto value = [&](const Sum& sum, std::map<std::string, std::int64_t>& reasons, bool flux) {
    text_ += ',';
    // `full` is the weight of a step wholly covered: 30 / 10 = 3 for 10-minute rows. With one row
    // missing the weight is 2, and the mean is given if --min-coverage is at most two thirds.
    const bool enough =
        sum.weight == full || (sum.weight > 0 && static_cast<double>(sum.weight) >=
                                                     o_.minCoverage * static_cast<double>(full));
    if (!enough) {
      text_ += "#N/A";
      ++reasons["averaged steps short of rows"];
      if (flux) ++s_.averagedShort;
      return;
    }
    if (flux) ++s_.stepsAveraged;
    // Divided by the weight present and not by `full`, so missing rows do not pull the mean toward
    // zero.
    text_ += Shortest(sum.total / static_cast<double>(sum.weight));
  };
  // The flags count steps by the flux alone; G has its own reasons but does not count a step a
  // second time.
  value(fluxSum_, s_.fluxMissing, true);
  if (g_ >= 0) value(gSum_, s_.gMissing, false);
  text_ += '\n';
  written_ = true;
  // Closes the step: the grid moves on, and -1 marks that nothing is being averaged, so a second
  // FlushSum does nothing.
  next_ = sumK_ + 1;
  sumK_ = -1;
  fluxSum_ = {};
  gSum_ = {};
}

bool Converter::Emit(bool last) {
  // Rows gather until there are 64 KiB to hand on; `last` sends what is left, however little.
  if (!last && text_.size() < kOutputPiece) return true;
  if (!(*write_)(text_)) return Fail(0, "", "the output could not be written");
  text_.clear();
  return true;
}

bool Converter::Place(std::int64_t end, const Value& flux, const Value& g) {
  if (o_.stampsMarkStart) end += step_;
  // Adding the step and taking the remainder again keeps it from being negative for times before
  // 1970. A half-hour row stamped 00:15 leaves 15 and is refused.
  if (((end % step_) + step_) % step_ != 0) {
    return Fail(lineNo_, TimeName(),
                FormatTimeLabel(end) + " is not on the " + std::to_string(step_) +
                    "-minute grid of whole hours");
  }
  if (step_ == out_) {
    const std::int64_t k = end / out_;
    // The row lies before the first day written: it is counted and dropped, but it has been
    // through all the checks.
    if (k < k0_) {
      ++s_.rowsLeftOut;
      return true;
    }
    MissingUpTo(k, false);
    Label(k);
    // The row's values written in one growth of the text.
    const std::string_view f = flux.text.empty() ? std::string_view("#N/A") : flux.text;
    const std::string_view gText = g.text.empty() ? std::string_view("#N/A") : g.text;
    const size_t at = text_.size();
    text_.resize(at + 2 + f.size() + (g_ >= 0 ? 1 + gText.size() : 0));
    char* p = text_.data() + at;
    *p++ = ',';
    std::memcpy(p, f.data(), f.size());
    p += f.size();
    if (g_ >= 0) {
      *p++ = ',';
      std::memcpy(p, gText.data(), gText.size());
      p += gText.size();
    }
    *p = '\n';
    written_ = true;
    next_ = k + 1;
    return Emit(false);
  }
  // A shorter row: its share of each output step it overlaps.
  const std::int64_t begin = end - step_;
  // The first and the last output step the row touches. A 20-minute row from 20 to 40 in 30-minute
  // steps touches k = 1 and k = 2.
  const std::int64_t kFirst = FloorDiv(begin, out_) + 1, kLast = -FloorDiv(-end, out_);
  if (kLast < k0_) {
    ++s_.rowsLeftOut;
    return true;
  }
  // A row that straddles the first step written gives only its share from there on.
  for (std::int64_t k = std::max(kFirst, k0_); k <= kLast; ++k) {
    if (k != sumK_) {
      // Rows come in time order, so once a new step begins the old one can get no more values and
      // is written.
      FlushSum();
      sumK_ = k;
    }
    // The overlap in units: the row from 20 to 40 gives (30 - 20) / 10 = 1 to the first step and
    // (40 - 30) / 10 = 1 to the second.
    const std::int64_t w = (std::min(end, k * out_) - std::max(begin, k * out_ - out_)) / unit_;
    fluxSum_.Add(w, flux);
    if (g_ >= 0) gSum_.Add(w, g);
  }
  return Emit(false);
}

bool Converter::Pass(const PieceSource& read) {
  // Puts back what a pass counts and finds, so the second one reads the header and rows just as
  // the first did. The step learned from the stamps and the warnings are kept on purpose.
  state_ = State::kSeek;
  lineNo_ = comments_ = rows_ = 0;
  layout_ = o_.layout;
  s_.rowsRead = 0;
  s_.fluxMissing.clear();
  s_.gMissing.clear();
  LineSplitter lines;
  lines_ = &lines;
  bool failed = false, firstPiece = true;
  auto line = [&](std::string_view l) {
    if (!Line(l)) failed = true;
    return !failed;
  };
  const bool read_ok = read([&](std::string_view piece) {
    // The mark can stand only at the very start, so later pieces are left as they are.
    if (firstPiece) {
      firstPiece = false;
      if (LooksLikeUtf16(piece)) {
        failed = true;
        return Fail(0, "", "UTF-16 text: save it as UTF-8");
      }
      piece = SkipByteOrderMark(piece);
    }
    return lines.Feed(piece, line);
  });
  // Asked before `read_ok`: a refusal also makes the source give false, and its message must not
  // be replaced by one about reading.
  if (failed) return false;
  if (!read_ok) {
    e_ = {0, "", "the source could not be read", true};
    return false;
  }
  // A last line without its end is handled here, and it can be refused like any other.
  if (!lines.Finish(line)) return false;
  switch (state_) {
    case State::kSeek:
      return Fail(0, "", "the file is empty: no header line");
    case State::kToa5Names:
      return Fail(lineNo_ + 1, "", "the TOA5 file ends before its names line");
    case State::kExtraHeader:
      return Fail(lineNo_ + 1, "",
                  layout_ == Layout::kToa5 ? "the TOA5 file ends inside its header"
                                           : "the file ends inside its header lines");
    case State::kRows:
      break;
  }
  // The plan was made on the first pass; only the rows had to be gone through again.
  if (writing_) return true;
  return combined_ ? PlanEnd() : PlanStep() && PlanEnd();
}

// The last steps and padding, and what they add to the counts.
bool Converter::Finish() {
  // The open average must go out before the padding, which starts from the step after it.
  FlushSum();
  MissingUpTo(kEnd_ + 1, true);
  if (!Emit(true)) return false;
  // Inserted and padding rows are missing values of their own.
  const std::int64_t added = s_.rowsInserted + s_.padStart + s_.padEnd;
  if (added > 0) {
    s_.fluxMissing["rows added"] += added;
    if (g_ >= 0) s_.gMissing["rows added"] += added;
  }
  return true;
}

bool Converter::Run(const PieceSource& read, const PieceSink& write) {
  write_ = &write;
  if (!Pass(read)) return false;
  // The stamps had to be read to the end to learn the step, so the source is called a second time
  // and must start again from its first byte.
  if (!combined_) {
    writing_ = true;
    if (!Pass(read)) return false;
  }
  return Finish();
}

}  // namespace

// Null where the table has no entry for `layout`; otherwise a pointer into the table, which the
// caller does not own.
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

// The text must equal an option exactly. `*layout` is left alone when none matches.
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

// Follows the rules of the header search in Converter, without the options: skips blank and
// comment lines and judges the first other line. kDetect means that line shows no layout, or that
// there is none.
Layout DetectLayout(std::string_view bytes) {
  if (LooksLikeUtf16(bytes)) return Layout::kDetect;
  LineSplitter lines;
  std::int64_t comments = 0;
  Layout found = Layout::kDetect;
  auto line = [&](std::string_view l) {
    if (TrimBlanks(l).empty()) return true;
    if (l.front() == '#') {
      ++comments;
      return true;
    }
    found = LayoutOfHeader(l, comments);
    return false;
  };
  // Feed gives false once the header is found, so Finish is needed only when the bytes end before
  // a complete header line.
  if (lines.Feed(SkipByteOrderMark(bytes), line)) lines.Finish(line);
  return found;
}

bool ConvertStream(const PieceSource& read, const Options& options, const PieceSink& write,
                   Summary* summary, Error* error) {
  *summary = Summary();
  *error = Error();
  // The summary and error are reset first, so counts and warnings of an earlier run do not mix
  // with this one. On false, pieces already handed to `write` stay with the caller.
  Converter converter(options, summary, error);
  return converter.Run(read, write);
}

bool Convert(std::string_view bytes, const Options& options, std::string* out, Summary* summary,
             Error* error) {
  out->clear();
  // The whole text is one piece and can be given again, so a second pass costs no more than the
  // walk.
  const bool ok = ConvertStream([&](const PieceSink& take) { return take(bytes); }, options,
                                [&](std::string_view piece) {
                                  out->append(piece);
                                  return true;
                                },
                                summary, error);
  // In a single pass rows may have come out before a later one was refused, so the half table is
  // thrown away.
  if (!ok) out->clear();
  return ok;
}

// Brings the many ways to write the unit down to "w/m2" or "wm-2" by dropping blanks and marks and
// lowering the case: "W m^-2" becomes "wm-2", and "(W/m2)" becomes "w/m2".
bool IsFluxDensityUnit(std::string_view text) {
  std::string u;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\xC2\xB2")) {  // superscript two
      u += '2';
      // The loop steps over one byte itself, so only the others of the sequence are skipped here.
      ++i;
    } else if (rest.starts_with("\xE2\x81\xBB")) {  // superscript minus
      u += '-';
      i += 2;
    } else if (rest.starts_with("\xC2\xB7")) {  // middle dot
      ++i;
    } else if (c == ' ' || c == '^' || c == '*' || c == '.' || c == '(' || c == ')' || c == '"' ||
               c == '\t') {
      continue;
    } else {
      u += static_cast<char>(std::tolower(c));
    }
  }
  // The longer word first: with "watt" taken out of "watts/m2" an 's' would be left behind.
  for (std::string_view watt : {"watts", "watt"}) {
    if (u.starts_with(watt)) u = "w" + u.substr(watt.size());
  }
  return u == "w/m2" || u == "wm-2";
}

// Reads forms such as "UTC+1", "+05:30", "-0330" or "Z" and gives them as sign, two digits, colon,
// two digits. `*offset` is set only on success.
bool ParseUtcOffset(std::string_view text, std::string* offset) {
  std::string_view s = TrimBlanks(text);
  if (s.empty()) return false;
  for (std::string_view prefix : {"UTC", "GMT", "utc"}) {
    if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  }
  // A bare "UTC" or "GMT" has nothing left after its prefix and means no offset.
  if (s.empty() || s == "Z") {
    *offset = "+00:00";
    return true;
  }
  if (s[0] != '+' && s[0] != '-') return false;
  const int sign = s[0] == '-' ? -1 : 1;
  s.remove_prefix(1);
  int h = 0, m = 0, digits = 0;
  size_t p = 0;
  // Two digits at most go to the hours, so "+0530" splits into 05 and 30 without a colon, while
  // "+530" reads 53 and is refused for the single digit left.
  while (p < s.size() && s[p] >= '0' && s[p] <= '9' && digits < 2) {
    h = h * 10 + (s[p++] - '0');
    ++digits;
  }
  if (digits == 0) return false;
  if (p < s.size() && s[p] == ':') ++p;
  if (p < s.size()) {
    // Minutes are two digits and the end of the text, or nothing at all.
    if (s.size() - p != 2 || s[p] < '0' || s[p] > '9' || s[p + 1] < '0' || s[p + 1] > '9') {
      return false;
    }
    m = (s[p] - '0') * 10 + (s[p + 1] - '0');
  }
  // The sign covers the minutes as well: "-03:30" is -(180 + 30) = -210.
  const int total = sign * (h * 60 + m);
  if (m > 59 || total < -12 * 60 || total > 14 * 60) return false;
  char buf[16];
  // The sign is taken from the total, so "-00:00" comes out as "+00:00".
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", total < 0 ? '-' : '+', std::abs(total) / 60,
                std::abs(total) % 60);
  *offset = buf;
  return true;
}

bool ParseWithFormat(std::string_view text, std::string_view format, std::int64_t* minutes) {
  // Parts the format does not name keep these values, so "%Y/%m/%d" alone gives 00:00 of that day.
  int y = 1970, mo = 1, d = 1, h = 0, mi = 0, doy = 0;
  size_t p = 0;
  auto number = [&](int width, int* value) {
    int v = 0, n = 0;
    // The width is a most, not a must: "1" and "01" are both month 1. No digit at all is a
    // failure.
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
      // One blank in the format stands for one or more in the text, as loggers pad their columns.
      if (p >= text.size() || text[p] != ' ') return false;
      while (p < text.size() && text[p] == ' ') ++p;
      continue;
    }
    if (c != '%') {
      if (p >= text.size() || text[p] != c) return false;
      ++p;
      continue;
    }
    // A '%' at the very end of the format names nothing.
    if (++f >= format.size()) return false;
    int sec = 0, yy = 0;
    switch (format[f]) {
      case 'Y':
        if (!number(4, &y)) return false;
        break;
      case 'y':
        if (!number(2, &yy)) return false;
        // Two-digit years below 69 are in the 2000s, the others in the 1900s: 68 is 2068 and 69 is
        // 1969.
        y = yy < 69 ? 2000 + yy : 1900 + yy;
        break;
      case 'm':
        if (!number(2, &mo)) return false;
        break;
      case 'd':
        if (!number(2, &d)) return false;
        break;
      case 'H':
        if (format.substr(f + 1, 2) == "%M") {
          // HHMM, as loggers write it: 30 is 00:30, 130 01:30, 2400 24:00.
          int hhmm = 0;
          if (!number(4, &hhmm)) return false;
          h = hhmm / 100;
          // The hours and minutes are cut by value and not by place, which is what lets 30 mean
          // 00:30 when the leading zeros are gone.
          mi = hhmm % 100;
          // Steps over the "%M" already read along with the hour.
          f += 2;
          break;
        }
        if (!number(2, &h)) return false;
        break;
      case 'M':
        if (!number(2, &mi)) return false;
        break;
      case 'S':
        // The time is kept in minutes, so seconds are accepted only if they are zero.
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
  // Text left over after the format has run out makes the whole stamp fail.
  if (p != text.size()) return false;
  if (doy > 0) {
    // The day of the year sets month and day, over any the format gave: day 32 of 2019 is 31 days
    // after January 1, which is February 1.
    const std::int64_t days = DaysFromCivil(y, 1, 1) + doy - 1;
    int yy, mm, dd;
    CivilFromDays(days, &yy, &mm, &dd);
    // Day 366 of a common year falls in the next year and is refused here.
    if (yy != y) return false;
    mo = mm;
    d = dd;
  }
  return MinutesOf(y, mo, d, h, mi, minutes);
}

// Must also work on the summary of a refused run, where the steps per day and the labels may still
// be unset; hence the floors of 1 below and the test for an empty first label.
std::string FormatSummary(const Summary& s) {
  auto reasons = [](const std::map<std::string, std::int64_t>& m) {
    std::int64_t total = 0;
    std::string why;
    // The map is sorted by reason, so the list has the same order on every run.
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
  const int perDay = std::max(1, s.stepsPerDay);
  // 48 steps a day give 30 min, 24 give 60.
  const int outStep = 1440 / perDay;
  if (s.sourceStepMinutes != 0 && s.sourceStepMinutes != outStep) {
    text += "  averaged         " + std::to_string(s.stepsAveraged) + " step(s) from " +
            std::to_string(s.sourceStepMinutes) + "-minute rows to " + std::to_string(outStep) +
            " min; " + std::to_string(s.averagedShort) +
            " left missing (too few of their rows present: --min-coverage)\n";
  }
  text += "  unit             " +
          (s.fluxUnit.empty() ? std::string("not stated in the file: taken as W m-2")
                              : s.fluxUnit + " (as the file states it)") +
          "\n";
  if (s.rowsLeftOut > 0) {
    text += "  left out         " + std::to_string(s.rowsLeftOut) + " row(s) before " +
            s.firstLabel + ", the first step written (--year-start moves it)\n";
  }
  std::int64_t first = 0;
  if (!s.firstLabel.empty() && ParseTimeLabel(s.firstLabel, &first)) {
    // The first label ends the first step, so one step earlier is 00:00 of the day the year starts
    // on.
    text += "  year start       " + FormatTimeLabel(first - outStep).substr(0, 10) + " (" +
            s.yearStartRule + ")\n";
    // Years here are blocks of 365 days counted from the first label, whatever the calendar says,
    // so after a leap year they begin a day earlier in it.
    const std::int64_t days = s.stepsWritten / perDay, years = days / 365;
    if (years == 0) {
      text += "  years            none: " + std::to_string(days) +
              " day(s) are fewer than one 365-day year (the annual file has no rows)\n";
    }
    // Past 30 years only the first three and the last are listed. With 40 years it shows 1 to 3,
    // then "36 more years", then 40.
    for (std::int64_t y = 0; y < years; ++y) {
      // A long series: the first years, then the last.
      if (years > 30 && y == 3) {
        text += "  ...              " + std::to_string(years - 4) + " more years\n";
        y = years - 1;
      }
      const std::int64_t a = first + y * 365 * 1440;
      // The blanks shrink as the number grows a digit, so the labels stay in one column.
      text += "  year " + std::to_string(y + 1) +
              std::string(y + 1 < 10    ? 11
                          : y + 1 < 100 ? 10
                                        : 9,
                          ' ') +
              FormatTimeLabel(a) + " ... " + FormatTimeLabel(a + 365 * 1440 - outStep) + "\n";
    }
    // Days after the last full block: 370 days make one year and leave 5, which are listed so that
    // nobody looks for them in the annual file.
    if (years > 0 && days % 365 != 0) {
      const std::int64_t a = first + years * 365 * 1440;
      text += "  in no year       " + std::to_string(days % 365) + " day(s), " +
              FormatTimeLabel(a) + " ... " + s.lastLabel +
              " (the annual file has no row for them)\n";
    }
  }
  return text;
}

}  // namespace qsf::import
