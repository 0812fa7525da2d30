#include "files/parameter_file.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "files/number_text.h"
#include "files/text_lines.h"
#include "platform/afx.h"
#include "platform/platform.h"

namespace qsf {

std::string ParameterCountMessage(long long lineNumber, size_t count) {
  return "In consistent parameter num. [line : " + FormatD(lineNumber) +
         ";  Num : " + FormatD(static_cast<long long>(count)) + "]";
}

bool ParseParameterFile(std::string_view bytes, ParameterLibrary& library) {
  library.clear();
  TextLines lines(SkipByteOrderMark(bytes));
  std::string_view line;
  bool hasEnd;
  long long lineNumber = 0;
  while (lines.Next(line, hasEnd)) {
    ++lineNumber;
    // A line end after a NUL byte is out of sight as well.
    const std::string_view whole = line;
    line = UpToNul(line);
    if (line.size() != whole.size()) hasEnd = false;
    // The length counts the line end, as a text-mode read keeps it.
    if (line.size() + (hasEnd ? 1 : 0) <= 1) continue;
    if (line.starts_with("//")) continue;
    line = line.substr(0, line.find("//"));

    const LandCoverInfo* found = nullptr;
    LandCoverClass cls = LandCoverClass::VEG;
    for (LandCoverClass c : kAllClasses) {
      if (line.starts_with(Info(c).parameterTag)) {
        found = &Info(c);
        cls = c;
        break;
      }
    }
    if (found == nullptr) continue;

    // The tag and the one separator after it, whatever it is, become one
    // blank (so "VEG1 2 3 4" loses its 1).
    size_t cut = std::min(found->parameterTag.size() + 1, line.size());
    std::string rest = " ";
    rest.append(line.substr(cut));
    std::vector<double> numbers = ExtractDoubles(rest);
    if (numbers.size() != 3) {
      AfxMessageBox(ParameterCountMessage(lineNumber, numbers.size()));
      return false;
    }
    library.list(cls).push_back(CoefficientSet{numbers[0], numbers[1], numbers[2]});
  }
  return true;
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
