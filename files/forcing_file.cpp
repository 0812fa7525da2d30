#include "files/forcing_file.h"

#include <new>

#include "files/number_text.h"
#include "files/text_lines.h"
#include "platform/platform.h"

namespace qsf {

std::string_view TrimLeading(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c != 0x20 && c != 0x09 && c != 0x81 && c != 0x40) break;
    ++i;
  }
  return text.substr(i);
}

void ParseForcingFile(std::string_view bytes, ForcingSeries& series) {
  bytes = SkipByteOrderMark(bytes);
  TextLines lines(bytes);
  std::string_view line;
  lines.Next(line);  // first header: ignored
  size_t fieldLimit = 0;
  if (lines.Next(line)) {
    for (char c : UpToNul(line)) fieldLimit += c == ',';
  }

  // Reserve for the rows that hold data, not for every physical line: a
  // file of blank lines must cost its bytes, not a label and a value each.
  size_t rows = 0;
  for (TextLines count = lines; count.Next(line);) rows += !TrimLeading(UpToNul(line)).empty();
  series.timeLabels.reserve(series.timeLabels.size() + rows);
  if (fieldLimit >= 1) series.flux.reserve(series.flux.size() + rows);

  while (lines.Next(line)) {
    line = TrimLeading(UpToNul(line));
    if (line.empty()) continue;
    size_t i = 0;
    bool fluxAdded = false;
    while (!line.empty()) {
      size_t comma = line.find(',');
      std::string_view field = line.substr(0, comma);
      if (i == 0) series.timeLabels.emplace_back(field);
      if (i == 1) {
        series.flux.push_back(field == "#N/A" ? MISSING_VALUE : Atof(field));
        fluxAdded = true;
      }
      // Without a comma nothing is removed, so the last field is offered
      // again under the next index: a one-field row is label and flux.
      if (comma != std::string_view::npos) line.remove_prefix(comma + 1);
      line = TrimLeading(line);
      // Fields after the second are dropped, so the row is done after it;
      // walking on to fieldLimit would cost a long header's comma count on
      // every row for nothing.
      if (i == fieldLimit || i == 1) break;
      ++i;
    }
    // A row that ends right after its label ("label," or "label, ") still
    // gets a flux value, so that labels and values stay in step.
    if (fieldLimit >= 1 && !fluxAdded) series.flux.push_back(MISSING_VALUE);
  }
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
