// The record of one import: what qsf-import read, how it read it, and what
// it wrote, so the chain from a network's file to a run's results can be
// followed (and checked by digest). qsf-import --provenance writes it; a
// run finds it beside its input as <input title>.import.json.
#ifndef QSF_TOOLS_IMPORT_RECORD_H_
#define QSF_TOOLS_IMPORT_RECORD_H_

#include <optional>
#include <string>
#include <vector>

#include "import/import.h"
#include "tools/provenance.h"

namespace qsf {

struct ImportRecord {
  std::string version;
  std::vector<std::string> commandLine;
  std::string time;  // UTC, "2026-12-22T08:40:03Z"
  import::Options options;
  import::Summary summary;
  FileRecord source, output;
  std::optional<FileRecord> settings, settingsFrom;
  std::string utcOffset;      // "+HH:MM"; empty: unknown
  std::string utcOffsetFrom;  // "--utc-offset", "the time stamps"; empty when unknown
};

// The document, "\n" line ends, keys in a fixed order (docs/import-fluxnet.md).
std::string FormatImportRecord(const ImportRecord& record);

// Where a run looks for the record of its input: beside it, named by the
// input's title (its name without the last extension) and ".import.json".
std::string ImportRecordPathFor(const std::string& inputPath);

// The record beside the input `inputPath`, read through the file seam, with
// its UTC offset; nullopt when there is none (or it is no import record).
std::optional<FileRecord> FindImportRecord(const std::string& inputPath, std::string* utcOffset);

// The record's "utc_offset" ("+HH:MM"), or empty when it is null, absent or
// the text is no record.
std::string UtcOffsetOfImportRecord(std::string_view json);

}  // namespace qsf

#endif  // QSF_TOOLS_IMPORT_RECORD_H_
