/*
 * Collects which files a run read and wrote, with their digests, and formats the run's provenance
 * as JSON. FileLog hashes contents as they are read and wraps files being written, so the digests
 * come from the bytes that passed through and no file is opened again. The JSON side is a small
 * streaming writer, and its helpers for program and file keys give records of different kinds the
 * same form.
 */
#include "tools/provenance.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "files/settings_file.h"
#include "tools/sha256.h"

namespace qsf {

// The file being written, hashed on its way out; noted when committed.
class LoggedFile : public platform::WritableFile {
 public:
  // `log` is a plain pointer, so the FileLog must still exist when the file is committed.
  LoggedFile(FileLog* log, std::string path, std::unique_ptr<platform::WritableFile> inner)
      : log_(log), path_(std::move(path)), inner_(std::move(inner)) {}
  platform::IoStatus Append(std::string_view bytes) override {
    platform::IoStatus status = inner_->Append(bytes);
    // Bytes are hashed only after the inner file took them, which keeps the digest and size in
    // step with what was accepted.
    if (status.ok()) sha_.Update(bytes);
    return status;
  }
  void StartWriteback() override { inner_->StartWriteback(); }
  platform::IoStatus Sync() override { return inner_->Sync(); }
  platform::IoStatus Commit() override {
    platform::IoStatus status = inner_->Commit();
    // A file that is dropped or fails to commit leaves no entry among the writes.
    if (status.ok()) {
      const std::uint64_t size = sha_.size();
      log_->Add(log_->writes_, {path_, AbsolutePathOf(path_), size, sha_.HexDigest()});
    }
    return status;
  }

 private:
  FileLog* log_;
  std::string path_;
  std::unique_ptr<platform::WritableFile> inner_;
  Sha256 sha_;
};

// Reading the same contents from one path twice gives one entry. If the contents changed in
// between, the digest differs and both versions are listed.
void FileLog::Add(std::vector<FileRecord>& list, FileRecord record) {
  for (const FileRecord& r : list) {
    if (r.path == record.path && r.sha256 == record.sha256) return;
  }
  list.push_back(std::move(record));
}

void FileLog::NoteRead(const std::string& path, const platform::IoStatus& status,
                       const std::string& contents) {
  if (!status.ok()) return;
  Add(reads_, {path, AbsolutePathOf(path), contents.size(), Sha256Hex(contents)});
}

platform::IoStatus FileLog::NoteCreate(const std::string& path, platform::IoStatus status,
                                       std::unique_ptr<platform::WritableFile>* file) {
  if (status.ok() && file && *file) {
    *file = std::make_unique<LoggedFile>(this, path, std::move(*file));
  }
  return status;
}

// Both calls fill a struct of the caller's, but take their two arguments in opposite order. The
// text has 20 characters, such as "2026-12-22T08:40:03Z", and fits the buffer.
std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Works on the text of the path and the current folder: "a/../b" loses its detour, but symlinks
// are not followed and the file need not exist. If the current folder can't be had, the path is
// returned as given.
std::string AbsolutePathOf(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  return absolute.lexically_normal().string();
}

namespace {

// A JSON string. Bytes that are not UTF-8 (paths are bytes) become U+FFFD,
// so the document stays valid; the digests still name the exact files.
void AppendString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : "";
      if (c != '\n' && c != '\t' && c != '\r') {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // A well-formed UTF-8 sequence passes whole.
      const int length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      // Rejects stray continuation bytes and C0 or C1, for which the length is 0, and sequences
      // cut off by the end of the text. Bytes above F4 were given length 3 by the line above, so
      // they need the test here.
      bool ok = length > 0 && c <= 0xF4 && i + length <= text.size();
      for (int k = 1; ok && k < length; ++k) {
        ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      }
      if (ok && length == 3) {
        const unsigned char d = static_cast<unsigned char>(text[i + 1]);
        // After E0 a second byte below A0 would be an overlong form, and after ED one from A0 on
        // would be a surrogate; UTF-8 allows neither.
        ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
      }
      if (ok && length == 4) {
        const unsigned char d = static_cast<unsigned char>(text[i + 1]);
        // In the same way F0 needs at least 90, and F4 less than 90, since larger values lie
        // beyond U+10FFFF.
        ok = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
      }
      if (ok) {
        out.append(text.substr(i, static_cast<std::size_t>(length)));
        i += static_cast<std::size_t>(length);
      } else {
        // Moves on by one byte only, so a valid character right after a bad byte is kept. A
        // cut-off E2 82 at the end gives two replacement characters.
        out += "\xEF\xBF\xBD";
        ++i;
      }
    }
  }
  out += '"';
}

// The shortest text that reads back as the same double; null for values
// JSON has no number for.
void AppendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The longest shortest-form double has 24 characters, so the conversion can't run out of room.
  char buffer[32];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

template <typename Int>
void AppendInt(std::string& out, Int value) {
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

}  // namespace

// fresh_ says that a key has just been written, so the value that follows stays on its line
// instead of starting a new one.
void JsonWriter::Key(std::string_view key) {
  Separate();
  AppendString(out_, key);
  out_ += ": ";
  fresh_ = true;
}
// first_ makes the first item inside go without a comma. An array element that is itself an object
// has no key before it, so it separates itself from the one before.
void JsonWriter::Open(char bracket) {
  if (!fresh_) Separate();
  out_ += bracket;
  ++depth_;
  first_ = true;
  fresh_ = false;
}
void JsonWriter::Close(char bracket) {
  // The depth drops before indenting, so the bracket lines up with the line that opened it.
  // Clearing first_ then gives the next item of the outer level its comma.
  --depth_;
  out_ += '\n';
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  out_ += bracket;
  first_ = false;
  fresh_ = false;
}
void JsonWriter::String(std::string_view s) {
  Value();
  AppendString(out_, s);
}
void JsonWriter::Number(double v) {
  Value();
  AppendNumber(out_, v);
}
void JsonWriter::Integer(std::int64_t v) {
  Value();
  AppendInt(out_, v);
}
void JsonWriter::Unsigned(std::uint64_t v) {
  Value();
  AppendInt(out_, v);
}
void JsonWriter::Literal(std::string_view word) {
  Value();
  out_ += word;
}
// Ends the previous item and indents two spaces a level. The comma is written only when a next
// item comes, so none is left before a closing bracket.
void JsonWriter::Separate() {
  if (!first_) out_ += ',';
  out_ += '\n';
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  first_ = false;
}
void JsonWriter::Value() {
  if (!fresh_) Separate();
  fresh_ = false;
}

void WriteProgramKeys(JsonWriter& w, std::string_view program, std::string_view version,
                      const std::vector<std::string>& commandLine) {
  w.Key("program");
  w.String(program);
  w.Key("version");
  w.String(version);
  w.Key("source_revision");
  w.String(SourceRevision());
  w.Key("command_line");
  w.Open('[');
  for (const std::string& a : commandLine) w.String(a);
  w.Close(']');
}

// Writes the keys without brackets, so a caller can add its own to the same object, as the import
// record's "utc_offset" is below.
void WriteFileKeys(JsonWriter& w, const FileRecord& f) {
  w.Key("path");
  w.String(f.path);
  w.Key("absolute_path");
  w.String(f.absolutePath);
  w.Key("size");
  w.Unsigned(f.size);
  w.Key("sha256");
  w.String(f.sha256);
}

void WriteFileRecord(JsonWriter& w, const FileRecord& f) {
  w.Open('{');
  WriteFileKeys(w, f);
  w.Close('}');
}

namespace {

void Files(JsonWriter& w, std::string_view key, const std::vector<FileRecord>& files) {
  w.Key(key);
  w.Open('[');
  for (const FileRecord& f : files) WriteFileRecord(w, f);
  w.Close(']');
}

}  // namespace

std::string FormatProvenanceJson(const ProvenanceRecord& r) {
  std::string out;
  JsonWriter w(out);
  w.Open('{');
  WriteProgramKeys(w, r.program, r.version, r.commandLine);
  w.Key("start_time");
  w.String(r.startTime);
  w.Key("end_time");
  w.String(r.endTime);
  w.Key("host");
  w.Open('{');
  w.Key("cores");
  w.Integer(r.cores);
  w.Key("usable_cpus");
  w.Integer(r.usableCpus);
  w.Key("threads");
  w.Integer(r.threads);
  w.Close('}');
  Files(w, "files_read", r.reads);
  w.Key("settings");
  w.Open('{');
  w.Key(kSettingsParameterKey);
  w.String(r.settings.parameterPath);
  // Both loops follow the settings tables, so a cover class or integer setting added there appears
  // here under its settings-file key without a change to this function.
  for (const LandCoverInfo& row : kLandCover) {
    w.Key(row.settingsKey);
    w.Number(r.settings.fractionOf(row.cls));
  }
  for (const SettingsIntegerKey& k : kSettingsIntegerKeys) {
    w.Key(k.key);
    w.Integer(r.settings.*k.member);
  }
  w.Close('}');
  w.Key("input_path");
  w.String(r.settings.inputPath);
  w.Key("import_record");
  // The key is written in either case: null tells a reader that no record was found, and a null
  // offset inside the object that the record gave none.
  if (r.importRecord) {
    w.Open('{');
    WriteFileKeys(w, *r.importRecord);
    w.Key("utc_offset");
    if (r.importUtcOffset.empty()) {
      w.Literal("null");
    } else {
      w.String(r.importUtcOffset);
    }
    w.Close('}');
  } else {
    w.Literal("null");
  }
  w.Key("output_dir");
  w.String(r.settings.outputDir);
  w.Key("file_title");
  w.String(r.settings.fileTitle);
  w.Key("steps_per_day");
  w.Integer(r.settings.stepsPerDay());
  w.Key("members");
  w.Integer(r.settings.bootstrapCount);
  w.Key("generator_state");
  w.Open('{');
  w.Key("before");
  w.Integer(r.stateBefore);
  w.Key("after");
  w.Integer(r.stateAfter);
  w.Close('}');
  w.Key("steps");
  w.Integer(r.steps);
  w.Key("days");
  w.Integer(r.days);
  w.Key("years");
  w.Integer(r.years);
  w.Key("outcome");
  w.String(r.outcome);
  w.Key("exit_status");
  w.Integer(r.exitStatus);
  Files(w, "files_written", r.writes);
  w.Close('}');
  out += '\n';
  return out;
}

}  // namespace qsf
