// The input file of time steps: two header lines, then rows whose first
// field is a time label and whose second field is the driving flux.
#ifndef QSF_FILES_FORCING_FILE_H_
#define QSF_FILES_FORCING_FILE_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/qsf.h"
#include "files/text_lines.h"

namespace qsf {

// Removes leading bytes 0x20, 0x09, 0x81 and 0x40 (the ideographic space of
// the Japanese code page is 0x81 0x40).
inline std::string_view TrimLeading(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c != 0x20 && c != 0x09 && c != 0x81 && c != 0x40) break;
    ++i;
  }
  return text.substr(i);
}

// One data row of an input file, cut as the reader cuts it.
struct ForcingRow {
  std::int64_t line = 0;  // 1-based, header lines included
  std::string_view label;
  // The flux field; none when the row ends right after its label ("label,"
  // or "label, "). A row without a comma is label and flux at once.
  std::optional<std::string_view> flux;
};

// The grammar of the input file, written once for the reader and the checks:
// an optional byte-order mark, two header lines (the second's commas decide
// whether there is a flux column), then one row per line that holds more
// than blanks, each line up to its first NUL byte.
class ForcingRows {
 public:
  explicit ForcingRows(std::string_view bytes);

  // Line 1 as it stands (empty when the file is), and line 2 up to its NUL.
  std::string_view nameLine() const { return nameLine_; }
  std::string_view unitsLine() const { return unitsLine_; }
  bool hasUnitsLine() const { return hasUnitsLine_; }
  // Line 2 holds a comma: the rows have a flux column.
  bool hasFluxColumn() const { return hasFluxColumn_; }
  // Some line holds a NUL byte (the lines are cut there).
  bool holdsNul() const { return holdsNul_; }

  // The next data row; false after the last.
  bool Next(ForcingRow& row);
  // Next, line by line, each line cut at its first NUL.
  bool NextCutAtNul(ForcingRow& row);
  // How many data rows Next will still return (a pass of its own, for
  // reserving).
  size_t CountRows() const;
  // Bytes of the file after its byte-order mark.
  size_t byteCount() const { return bytes_.size(); }

 private:
  std::string_view bytes_;  // after the byte-order mark
  size_t position_ = 0;     // where the next line starts
  std::int64_t lineNo_ = 0;
  std::string_view nameLine_, unitsLine_;
  bool hasUnitsLine_ = false, hasFluxColumn_ = false;
  bool holdsNul_ = false;
};

namespace detail {

// The first ',' or '\n' in [p, end), or end: eight bytes at a time, as the
// fields are short and a call per field would cost more than the search.
inline const char* FindCommaOrLineEnd(const char* p, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    const std::uint64_t comma = word ^ (kOnes * ','), newline = word ^ (kOnes * '\n');
    // A zero byte of either sets its high bit here; bits above the first
    // may be set wrongly, the first never is.
    const std::uint64_t found =
        ((comma - kOnes) & ~comma & kHighs) | ((newline - kOnes) & ~newline & kHighs);
    if (found != 0) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(found)
                                                                 : std::countl_zero(found);
      return p + bit / 8;
    }
    p += 8;
  }
  while (p < end && *p != ',' && *p != '\n') ++p;
  return p;
}

inline bool IsLeadingBlank(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u == 0x20 || u == 0x09 || u == 0x81 || u == 0x40;
}

}  // namespace detail

inline bool ForcingRows::Next(ForcingRow& row) {
  if (holdsNul_) return NextCutAtNul(row);
  // The grammar of NextCutAtNul on a file without NUL bytes, in one walk
  // over each line's bytes: its end, its first comma and the flux field's
  // end found together.
  const char* const begin = bytes_.data();
  const char* const end = begin + bytes_.size();
  const char* p = begin + position_;
  while (p < end) {
    ++lineNo_;
    while (p < end && detail::IsLeadingBlank(*p)) ++p;
    // A line of blanks (a CR before its line end included) holds no row.
    if (p == end) break;
    if (*p == '\n' || (*p == '\r' && end - p > 1 && p[1] == '\n')) {
      p += *p == '\n' ? 1 : 2;
      continue;
    }
    row.line = lineNo_;
    const char* const labelStart = p;
    const char* stop = detail::FindCommaOrLineEnd(p, end);
    if (stop == end || *stop == '\n') {
      // No comma: label and flux at once, without the CR of a CR LF.
      const char* labelEnd = stop;
      if (stop != end && labelEnd[-1] == '\r') --labelEnd;
      row.label = std::string_view(labelStart, labelEnd - labelStart);
      row.flux = row.label;
      position_ = (stop == end ? end : stop + 1) - begin;
      return true;
    }
    row.label = std::string_view(labelStart, stop - labelStart);
    p = stop + 1;
    while (p < end && detail::IsLeadingBlank(*p)) ++p;
    const char* const fluxStart = p;
    stop = detail::FindCommaOrLineEnd(p, end);
    const char* fluxEnd = stop;
    const char* next;
    const bool secondComma = stop != end && *stop == ',';
    if (secondComma) {
      // A field, empty or not, up to that comma; fields after the second
      // are dropped unread.
      const void* newline = std::memchr(stop, '\n', end - stop);
      next = newline != nullptr ? static_cast<const char*>(newline) + 1 : end;
    } else {
      if (stop != end && fluxEnd > fluxStart && fluxEnd[-1] == '\r') --fluxEnd;
      next = stop == end ? end : stop + 1;
    }
    // No field when nothing but blanks follows the label's comma.
    if (fluxEnd == fluxStart && !secondComma) {
      row.flux = std::nullopt;
    } else {
      row.flux = std::string_view(fluxStart, fluxEnd - fluxStart);
    }
    position_ = next - begin;
    return true;
  }
  position_ = bytes_.size();
  return false;
}

// What the reader makes of a row's flux field: MISSING_VALUE for "#N/A" or
// no field, else the number reader's value.
double FluxValue(const std::optional<std::string_view>& field);

// Appends the rows of `rows` to `series`, calling `each(row, &flux)` for
// every row (the checks look at the same rows in the same pass). When it
// returns true, it has set `flux` to the value the reader would read from
// the row (which is not read again). `spare`, when given, is an earlier
// series no longer needed: an empty `series` takes its room (leaving it
// empty), so a reader of one file after another allocates once.
template <typename Each>
void ParseForcingRows(ForcingRows& rows, ForcingSeries& series, Each&& each,
                      ForcingSeries* spare = nullptr) {
  if (spare != nullptr && series.timeLabels.empty() && series.flux.empty()) {
    series.timeLabels.swap(spare->timeLabels);
    series.timeLabels.clear();
    series.flux.swap(spare->flux);
    series.flux.clear();
  }
  // Reserve for the rows that hold data, not for every physical line: a
  // file of blank lines must cost its bytes, not a label and a value each.
  const size_t count = rows.CountRows();
  series.timeLabels.reserve(series.timeLabels.size() + count);
  if (rows.hasFluxColumn()) series.flux.reserve(series.flux.size() + count);
  ForcingRow row;
  bool first = true;
  while (rows.Next(row)) {
    if (first) {
      // Room for as many labels as long as the first (labels are mostly
      // of one length), but never for more than the file's bytes.
      const size_t limit = rows.byteCount(), length = row.label.size();
      series.timeLabels.reserveText(
          series.timeLabels.textSize() +
          (length != 0 && count > limit / length ? limit : count * length));
      first = false;
    }
    series.timeLabels.push_back(row.label);
    double read;
    const bool known = each(static_cast<const ForcingRow&>(row), &read);
    if (rows.hasFluxColumn()) series.flux.push_back(known ? read : FluxValue(row.flux));
  }
}

// Appends the rows of `bytes` (a whole input file) to `series`.
void ParseForcingFile(std::string_view bytes, ForcingSeries& series);

// Reads the file at `path` into `series`. False only when it cannot be
// opened (after "Input file could not opened.\n" on standard output);
// `series` is then unchanged. Out of memory, std::bad_alloc leaves with the
// series valid but partly filled (the run reports "Out of memory.").
bool ReadForcingFile(const std::string& path, ForcingSeries& series);

}  // namespace qsf

#endif  // QSF_FILES_FORCING_FILE_H_
