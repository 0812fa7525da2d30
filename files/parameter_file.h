// The parameter file: coefficient sets line by line, each tagged with its
// land-cover class.
#ifndef QSF_FILES_PARAMETER_FILE_H_
#define QSF_FILES_PARAMETER_FILE_H_

#include <string>
#include <string_view>

#include "engine/qsf.h"
#include "files/text_lines.h"

namespace qsf {

// A set line of a parameter file, cut as the reader cuts it.
struct ParameterLine {
  long long line = 0;  // 1-based
  LandCoverClass cls = LandCoverClass::VEG;
  // After the tag and the one byte after it, up to a "//" comment.
  std::string_view numbers;
};

// The grammar of the parameter file, written once for the reader and the
// checks: an optional byte-order mark; lines up to their first NUL byte;
// empty lines and "//" lines skipped; a line is a set of the first class
// whose tag it starts with, other lines are skipped.
class ParameterLines {
 public:
  explicit ParameterLines(std::string_view bytes);
  // The next set line; false after the last.
  bool Next(ParameterLine& line);

 private:
  TextLines lines_;
  long long lineNo_ = 0;
};

// The three numbers of a set line, or, when it does not hold exactly three,
// the message that says so (ParameterCountMessage).
bool ParseSetLine(const ParameterLine& line, CoefficientSet& set, std::string* message);

// Empties `library`, then appends the sets of `bytes` in file order, as
// ParseParameterFile does, but shows nothing: at the first set line that
// does not hold exactly three numbers, false with its message in `message`.
bool ParseParameterText(std::string_view bytes, ParameterLibrary& library, std::string* message);

// Empties `library`, then appends the sets of `bytes` in file order. False
// at the first set line that does not hold exactly three numbers, after the
// message box "In consistent parameter num. [line : %d;  Num : %d]"; the
// sets before it stay.
bool ParseParameterFile(std::string_view bytes, ParameterLibrary& library);

// That message for line `lineNumber` (1-based, counted in 64 bits: a file
// may hold more than 2^31 lines) and `count` numbers.
std::string ParameterCountMessage(long long lineNumber, size_t count);

// The same for the file at `path`; false also when it cannot be opened
// (after "Input parameter file could not opened.\n" on standard output),
// with `library` left empty. Out of memory, std::bad_alloc leaves with the
// library valid but partly filled (the run reports "Out of memory.").
bool ReadParameterFile(const std::string& path, ParameterLibrary& library);

}  // namespace qsf

#endif  // QSF_FILES_PARAMETER_FILE_H_
