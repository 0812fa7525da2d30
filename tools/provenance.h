// The provenance record of a qsf-batch run: one JSON document saying what
// produced the run's files (program, version, source revision, command
// line, times, threads), every file read and written with its SHA-256, the
// effective settings and the generator state before and after. The keys are
// documented in docs/provenance.md and fixed by docs/provenance.schema.json.
#ifndef QSF_TOOLS_PROVENANCE_H_
#define QSF_TOOLS_PROVENANCE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/qsf.h"
#include "platform/platform.h"

namespace qsf {

// The source revision the program was built from ("unknown" outside a
// checkout); a commit id with "-dirty" when the tree had changes.
const char* SourceRevision();

struct FileRecord {
  std::string path;          // as the program was given it
  std::string absolutePath;  // resolved against the current folder
  std::uint64_t size = 0;
  std::string sha256;
};

// Sits on a backend's file calls: notes every file read whole (the bytes
// the run used) and every file written, hashing the bytes as they go out
// and noting the file once its commit has succeeded.
class FileLog {
 public:
  void NoteRead(const std::string& path, const platform::IoStatus& status,
                const std::string& contents);
  // Wraps a created `file` so that its commit notes it.
  platform::IoStatus NoteCreate(const std::string& path, platform::IoStatus status,
                                std::unique_ptr<platform::WritableFile>* file);

  // Each (path, digest) once, in the order first seen.
  const std::vector<FileRecord>& reads() const { return reads_; }
  const std::vector<FileRecord>& writes() const { return writes_; }

 private:
  friend class LoggedFile;
  void Add(std::vector<FileRecord>& list, FileRecord record);
  std::vector<FileRecord> reads_, writes_;
};

struct ProvenanceRecord {
  std::string program;
  std::string version;
  std::vector<std::string> commandLine;
  std::string startTime, endTime;  // UTC, "2026-12-22T08:40:03Z"
  int cores = 0;                   // the CPUs of the machine
  int usableCpus = 0;              // those this process may use
  int threads = 0;                 // worker threads the run used
  RunSettings settings;            // effective, after options
  std::uint32_t stateBefore = 0, stateAfter = 0;
  std::size_t steps = 0, days = 0, years = 0;
  int exitStatus = 0;
  std::string outcome;  // "succeeded", "check failed", ...
  std::vector<FileRecord> reads, writes;
  // The import's record found beside the input, and the UTC offset it
  // gives ("+HH:MM"; empty: none).
  std::optional<FileRecord> importRecord;
  std::string importUtcOffset;
};

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcNow();

// The path resolved against the current folder, lexically normalised.
std::string AbsolutePathOf(const std::string& path);

// JSON text in the layout of the records: two blanks a level, one key or
// value a line; strings kept valid UTF-8 (other bytes become U+FFFD),
// numbers the shortest text that reads back (null where JSON has none).
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}
  // `"key": ` at the current depth, after a comma when needed.
  void Key(std::string_view key);
  void Open(char bracket);  // '{' or '['
  void Close(char bracket);
  void String(std::string_view s);
  void Number(double v);
  void Integer(std::int64_t v);
  void Unsigned(std::uint64_t v);
  void Literal(std::string_view word);  // true, false, null

 private:
  void Separate();
  void Value();
  std::string& out_;
  int depth_ = 0;
  bool first_ = true;
  bool fresh_ = true;  // a key was just written (or nothing yet)
};

// The keys every record opens with: "program", "version",
// "source_revision", "command_line".
void WriteProgramKeys(JsonWriter& w, std::string_view program, std::string_view version,
                      const std::vector<std::string>& commandLine);

// {"path", "absolute_path", "size", "sha256"}; the keys alone, for an
// object that says more.
void WriteFileRecord(JsonWriter& w, const FileRecord& file);
void WriteFileKeys(JsonWriter& w, const FileRecord& file);

// The document, "\n" line ends, keys in a fixed order.
std::string FormatProvenanceJson(const ProvenanceRecord& record);

}  // namespace qsf

#endif  // QSF_TOOLS_PROVENANCE_H_
