#include "files/forcing_file.h"

#include <new>

#include "files/number_text.h"
#include "platform/platform.h"

namespace qsf {

ForcingRows::ForcingRows(std::string_view bytes)
    : bytes_(SkipByteOrderMark(bytes)), holdsNul_(bytes.find('\0') != std::string_view::npos) {
  TextLines lines(bytes_);
  std::string_view line;
  if (lines.Next(line)) {
    ++lineNo_;
    nameLine_ = line;
  }
  if (lines.Next(line)) {
    ++lineNo_;
    hasUnitsLine_ = true;
    unitsLine_ = UpToNul(line);
    hasFluxColumn_ = unitsLine_.find(',') != std::string_view::npos;
  }
  position_ = lines.position();
}

bool ForcingRows::NextCutAtNul(ForcingRow& row) {
  TextLines lines(bytes_.substr(position_));
  std::string_view line;
  while (lines.Next(line)) {
    ++lineNo_;
    line = TrimLeading(UpToNul(line));
    if (line.empty()) continue;
    position_ += lines.position();
    row.line = lineNo_;
    const size_t comma = line.find(',');
    row.label = line.substr(0, comma);
    if (comma == std::string_view::npos) {
      row.flux = row.label;
    } else {
      // Fields after the second are dropped unread.
      const std::string_view rest = TrimLeading(line.substr(comma + 1));
      row.flux = rest.empty() ? std::nullopt
                              : std::optional<std::string_view>(rest.substr(0, rest.find(',')));
    }
    return true;
  }
  position_ = bytes_.size();
  return false;
}

size_t ForcingRows::CountRows() const {
  size_t rows = 0;
  std::string_view line;
  for (TextLines count(bytes_.substr(position_)); count.Next(line);) {
    rows += !TrimLeading(holdsNul_ ? UpToNul(line) : line).empty();
  }
  return rows;
}

double FluxValue(const std::optional<std::string_view>& field) {
  return !field || *field == "#N/A" ? MISSING_VALUE : Atof(*field);
}

void ParseForcingFile(std::string_view bytes, ForcingSeries& series) {
  ForcingRows rows(bytes);
  ParseForcingRows(rows, series, [](const ForcingRow&, double*) { return false; });
}

bool ReadForcingFile(const std::string& path, ForcingSeries& series) {
  std::string bytes;
  const platform::IoStatus status = platform::Files().ReadWholeFile(path, &bytes);
  // A file too big for memory was opened all right: say so as the run does.
  if (status.code == platform::IoStatus::Code::kOutOfMemory) throw std::bad_alloc();
  if (!status.ok()) {
    platform::Services().WriteStandardOutput("Input file could not opened.\n");
    return false;
  }
  ParseForcingFile(bytes, series);
  return true;
}

}  // namespace qsf
