// The input file of time steps: two header lines, then rows whose first
// field is a time label and whose second field is the driving flux.
#ifndef QSF_FILES_FORCING_FILE_H_
#define QSF_FILES_FORCING_FILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/qsf.h"
#include "files/text_lines.h"

namespace qsf {

// Removes leading bytes 0x20, 0x09, 0x81 and 0x40 (the ideographic space of
// the Japanese code page is 0x81 0x40).
std::string_view TrimLeading(std::string_view text);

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

  // The next data row; false after the last.
  bool Next(ForcingRow& row);
  // How many data rows Next will still return (a pass of its own, for
  // reserving).
  size_t CountRows() const;
  // Bytes of the file after its byte-order mark.
  size_t byteCount() const { return byteCount_; }

 private:
  TextLines lines_;
  size_t byteCount_ = 0;
  std::int64_t lineNo_ = 0;
  std::string_view nameLine_, unitsLine_;
  bool hasUnitsLine_ = false, hasFluxColumn_ = false;
};

// What the reader makes of a row's flux field: MISSING_VALUE for "#N/A" or
// no field, else the number reader's value.
double FluxValue(const std::optional<std::string_view>& field);

// Appends the rows of `rows` to `series`, calling `each(row)` for every row
// (the checks look at the same rows in the same pass). When `each` returns
// a std::optional<double>, a value in it is the flux the reader would read
// from the row (it is not read again). `spare`, when given, is an earlier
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
    const ForcingRow& seen = row;
    if constexpr (std::is_same_v<decltype(each(seen)), std::optional<double>>) {
      const std::optional<double> read = each(seen);
      if (rows.hasFluxColumn()) series.flux.push_back(read ? *read : FluxValue(row.flux));
    } else {
      if (rows.hasFluxColumn()) series.flux.push_back(FluxValue(row.flux));
      each(seen);
    }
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
