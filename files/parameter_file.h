// The parameter file: coefficient sets line by line, each tagged with its
// land-cover class.
#ifndef QSF_FILES_PARAMETER_FILE_H_
#define QSF_FILES_PARAMETER_FILE_H_

#include <string>
#include <string_view>

#include "engine/qsf.h"

namespace qsf {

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
