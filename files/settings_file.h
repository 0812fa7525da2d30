// The settings file: twelve "key:value" lines.
#ifndef QSF_FILES_SETTINGS_FILE_H_
#define QSF_FILES_SETTINGS_FILE_H_

#include <string>
#include <string_view>

#include "engine/qsf.h"

namespace qsf {

// The twelve lines, "\n" line ends.
std::string FormatSettings(const RunSettings& settings);
// Applies every recognised "key:value" line of one whole file's text. Out
// of memory, std::bad_alloc leaves with some lines applied.
void ApplySettingsText(std::string_view text, RunSettings& settings);

// Writes `settings` to `path`. False, after the framework's error report,
// when the file cannot be created or written.
bool SaveSettingsFile(const std::string& path, const RunSettings& settings);
// Updates the members named by the keys in the file at `path`. True when
// it was read to its end; false after the framework's error report, with
// `settings` as they were. Both catch running out of memory and report it
// ("Out of memory.") like any other failure.
bool LoadSettingsFile(const std::string& path, RunSettings& settings);

}  // namespace qsf

#endif  // QSF_FILES_SETTINGS_FILE_H_
