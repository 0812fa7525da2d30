// The input file of time steps: two header lines, then rows whose first
// field is a time label and whose second field is the driving flux.
#ifndef QSF_FILES_FORCING_FILE_H_
#define QSF_FILES_FORCING_FILE_H_

#include <string>
#include <string_view>

#include "engine/qsf.h"

namespace qsf {

// Removes leading bytes 0x20, 0x09, 0x81 and 0x40 (the ideographic space of
// the Japanese code page is 0x81 0x40).
std::string_view TrimLeading(std::string_view text);

// Appends the rows of `bytes` (a whole input file) to `series`.
void ParseForcingFile(std::string_view bytes, ForcingSeries& series);

// Reads the file at `path` into `series`. False only when it cannot be
// opened (after "Input file could not opened.\n" on standard output);
// `series` is then unchanged. Out of memory, std::bad_alloc leaves with the
// series valid but partly filled (the run reports "Out of memory.").
bool ReadForcingFile(const std::string& path, ForcingSeries& series);

}  // namespace qsf

#endif  // QSF_FILES_FORCING_FILE_H_
