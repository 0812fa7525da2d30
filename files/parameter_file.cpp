#include "files/parameter_file.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "files/number_text.h"
#include "platform/afx.h"
#include "platform/platform.h"

namespace qsf {

std::string ParameterCountMessage(long long lineNumber, size_t count) {
  return "In consistent parameter num. [line : " + FormatD(lineNumber) +
         ";  Num : " + FormatD(static_cast<long long>(count)) + "]";
}

ParameterLines::ParameterLines(std::string_view bytes) : lines_(SkipByteOrderMark(bytes)) {}

bool ParameterLines::Next(ParameterLine& out) {
  std::string_view line;
  bool hasEnd;
  while (lines_.Next(line, hasEnd)) {
    ++lineNo_;
    // A line end after a NUL byte is out of sight as well.
    const std::string_view whole = line;
    line = UpToNul(line);
    if (line.size() != whole.size()) hasEnd = false;
    // The length counts the line end, as a text-mode read keeps it.
    if (line.size() + (hasEnd ? 1 : 0) <= 1) continue;
    if (line.starts_with("//")) continue;
    line = line.substr(0, line.find("//"));
    for (LandCoverClass c : kAllClasses) {
      const std::string_view tag = Info(c).parameterTag;
      if (!line.starts_with(tag)) continue;
      out.line = lineNo_;
      out.cls = c;
      // The tag and the one separator after it, whatever it is, become one
      // blank (so "VEG1 2 3 4" loses its 1).
      out.numbers = line.substr(std::min(tag.size() + 1, line.size()));
      return true;
    }
  }
  return false;
}

bool ParseSetLine(const ParameterLine& line, CoefficientSet& set, std::string* message) {
  std::string rest = " ";
  rest.append(line.numbers);
  const std::vector<double> numbers = ExtractDoubles(rest);
  if (numbers.size() != 3) {
    *message = ParameterCountMessage(line.line, numbers.size());
    return false;
  }
  set = CoefficientSet{numbers[0], numbers[1], numbers[2]};
  return true;
}

bool ParseParameterText(std::string_view bytes, ParameterLibrary& library, std::string* message) {
  library.clear();
  ParameterLines lines(bytes);
  ParameterLine line;
  CoefficientSet set;
  while (lines.Next(line)) {
    if (!ParseSetLine(line, set, message)) return false;
    library.list(line.cls).push_back(set);
  }
  return true;
}

bool ParseParameterFile(std::string_view bytes, ParameterLibrary& library) {
  std::string message;
  if (ParseParameterText(bytes, library, &message)) return true;
  AfxMessageBox(message);
  return false;
}

bool ReadParameterFile(const std::string& path, ParameterLibrary& library) {
  library.clear();
  std::string bytes;
  const platform::IoStatus status = platform::Files().ReadWholeFile(path, &bytes);
  // A file too big for memory was opened all right: say so as the run does.
  if (status.code == platform::IoStatus::Code::kOutOfMemory) throw std::bad_alloc();
  if (!status.ok()) {
    platform::Services().WriteStandardOutput("Input parameter file could not opened.\n");
    return false;
  }
  return ParseParameterFile(bytes, library);
}

}  // namespace qsf
