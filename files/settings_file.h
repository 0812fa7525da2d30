// The settings file: one "key:value" line for the parameter path, one per
// land-cover class and one per integer setting.
#ifndef QSF_FILES_SETTINGS_FILE_H_
#define QSF_FILES_SETTINGS_FILE_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/qsf.h"
#include "files/text_lines.h"
#include "platform/files.h"

namespace qsf {

// The keys, in file order: the parameter path, each class's fraction
// (kLandCover's settingsKey), then the integer settings.
inline constexpr std::string_view kSettingsParameterKey = "PRM_file";
struct SettingsIntegerKey {
  std::string_view key;
  int RunSettings::*member;
};
inline constexpr SettingsIntegerKey kSettingsIntegerKeys[] = {
    {"DetailedVegetation", &RunSettings::detailedVegetation},
    {"BootstrapNum", &RunSettings::bootstrapCount},
    {"RunPerDayRadio", &RunSettings::runPerDayChoice},
};

// The number of lines a settings file is written with.
inline constexpr size_t kSettingsLineCount = 1 + kClassCount + std::size(kSettingsIntegerKeys);

// Every key in the order of the lines, which is also the order of matching.
inline constexpr std::array<std::string_view, kSettingsLineCount> kSettingsKeys = [] {
  std::array<std::string_view, kSettingsLineCount> keys{};
  size_t n = 0;
  keys[n++] = kSettingsParameterKey;
  for (const LandCoverInfo& row : kLandCover) keys[n++] = row.settingsKey;
  for (const SettingsIntegerKey& k : kSettingsIntegerKeys) keys[n++] = k.key;
  return keys;
}();

// The name of each run's settings echo ends in this, after the file title.
inline constexpr std::string_view kSettingsEchoSuffix = ".qsf.set.txt";

// One line of a settings file, cut as loading cuts it.
struct SettingsLine {
  std::int64_t line = 0;        // 1-based
  std::string_view text;        // up to the line's first NUL byte
  bool hasColon = false;        // false: the line names no key
  std::string_view key, value;  // before and after the first ':'
};

// The grammar of the settings file, written once for loading and the
// checks: an optional byte-order mark, then every line up to its first NUL.
class SettingsLines {
 public:
  explicit SettingsLines(std::string_view bytes) : lines_(SkipByteOrderMark(bytes)) {}
  bool Next(SettingsLine& line);

 private:
  TextLines lines_;
  std::int64_t lineNo_ = 0;
};

// The lines, "\n" line ends.
std::string FormatSettings(const RunSettings& settings);
// Applies every recognised "key:value" line of one whole file's text. Out
// of memory, std::bad_alloc leaves with some lines applied.
void ApplySettingsText(std::string_view text, RunSettings& settings);

// Writes `settings` to `path`. False, after the framework's error report,
// when the file cannot be created or written.
bool SaveSettingsFile(const std::string& path, const RunSettings& settings);
// The error report SaveSettingsFile gives when writing the file failed with
// `status` (a writer that writes the file's bytes its own way), or when it
// ran out of memory (`status` null).
void ReportSettingsFileFailure(const platform::IoStatus* status);
// Updates the members named by the keys in the file at `path`. True when
// it was read to its end; false after the framework's error report, with
// `settings` as they were. Both catch running out of memory and report it
// ("Out of memory.") like any other failure.
bool LoadSettingsFile(const std::string& path, RunSettings& settings);
// The same, keeping the bytes read in `bytes` (for the checks, so the file
// is read once).
bool LoadSettingsFile(const std::string& path, RunSettings& settings, std::string& bytes);

}  // namespace qsf

#endif  // QSF_FILES_SETTINGS_FILE_H_
