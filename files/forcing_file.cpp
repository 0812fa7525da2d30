#include "files/forcing_file.h"

#include <cstring>
#include <new>
#include <optional>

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

namespace {

bool MayStartABlankLine(unsigned char c) {
  return c == 0x20 || c == 0x09 || c == 0x81 || c == 0x40 || c == '\r' || c == '\n';
}

// CountLinesThatAreRows for short lines: sixteen bytes a step, each byte
// compared with the one before it.
std::optional<size_t> CountShortLinesThatAreRows(std::string_view bytes) {
  using Bytes = unsigned char __attribute__((vector_size(16)));
  using Mask = signed char __attribute__((vector_size(16)));  // lanes of 0 or -1
  const char* const data = bytes.data();
  const size_t n = bytes.size();
  size_t lineEnds = 0, i = 1;  // line ends before data[i]
  Mask suspect = {};
  while (n - i >= 16) {
    // At most 255 steps between sums, so a lane's count cannot overflow.
    Bytes counted = {};
    for (int step = 0; step < 255 && n - i >= 16; ++step, i += 16) {
      Bytes before, at;
      std::memcpy(&before, data + i - 1, 16);
      std::memcpy(&at, data + i, 16);
      const Mask end = before == '\n';
      counted -= __builtin_convertvector(end, Bytes);  // minus all ones: plus one
      suspect |= end & ((at == 0x20) | (at == 0x09) | (at == 0x81) | (at == 0x40) | (at == '\r') |
                        (at == '\n'));
    }
    for (int lane = 0; lane < 16; ++lane) lineEnds += counted[lane];
  }
  for (int lane = 0; lane < 16; ++lane) {
    if (suspect[lane] != 0) return std::nullopt;
  }
  for (; i < n; ++i) {
    if (data[i - 1] != '\n') continue;
    ++lineEnds;
    if (MayStartABlankLine(static_cast<unsigned char>(data[i]))) return std::nullopt;
  }
  // One line more than the line ends before the last byte: a line end
  // there closes the last line, and without one the last line runs to it.
  return lineEnds + 1;
}

// The lines of `bytes` when none can be blank: none starts with a byte
// that TrimLeading drops, a CR or a line end (so each is a row); nullopt
// when some line starts so, for the count line by line. A file whose
// first line is long (one of many columns) is counted by a search for
// each line end, which passes over long lines faster than the steps.
std::optional<size_t> CountLinesThatAreRows(std::string_view bytes) {
  if (bytes.empty()) return 0;
  if (MayStartABlankLine(static_cast<unsigned char>(bytes[0]))) return std::nullopt;
  const char* const data = bytes.data();
  const char* const end = data + bytes.size();
  if (bytes.size() <= 64 || std::memchr(data, '\n', 64) != nullptr) {
    return CountShortLinesThatAreRows(bytes);
  }
  size_t lines = 1;
  for (const char* p = data;;) {
    const void* lineEnd = std::memchr(p, '\n', end - p);
    if (lineEnd == nullptr) break;
    p = static_cast<const char*>(lineEnd) + 1;
    if (p == end) break;
    if (MayStartABlankLine(static_cast<unsigned char>(*p))) return std::nullopt;
    ++lines;
  }
  return lines;
}

}  // namespace

size_t ForcingRows::CountRows() const {
  const std::string_view rest = bytes_.substr(position_);
  if (!holdsNul_) {
    if (const std::optional<size_t> rows = CountLinesThatAreRows(rest)) return *rows;
  }
  size_t rows = 0;
  std::string_view line;
  for (TextLines count(rest); count.Next(line);) {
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
