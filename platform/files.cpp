/*
 * Routes file access through one process-wide pointer: Files() follows it, or falls back to the
 * native file system while it is null. The FileSystem defaults let an implementation supply just
 * whole reads and OpenForWriting; its output sets and appends then go to the machine's own disk.
 * WriteWholeFile builds on whichever file system is current.
 */
#include "platform/files.h"

#include "platform/native_files.h"

namespace qsf::platform {
namespace {

FileSystem* installed = nullptr;

}  // namespace

std::string IoStatus::Describe() const {
  std::string verb;
  switch (code) {
    case Code::kOk:
      return "OK";
    case Code::kOpenFailed:
      verb = "Cannot open ";
      break;
    case Code::kNotRegularFile:
      verb = "Not a regular file: ";
      break;
    case Code::kReadFailed:
      verb = "Cannot read ";
      break;
    case Code::kWriteFailed:
      verb = "Cannot write ";
      break;
    case Code::kCloseFailed:
      verb = "Cannot finish writing ";
      break;
    case Code::kOutOfMemory:
      verb = "Out of memory with ";
      break;
  }
  std::string text = verb + path;
  if (!reason.empty()) text += ": " + reason;
  return text;
}

IoStatus FileSystem::ReadFileInPieces(const std::string& path,
                                      const std::function<bool(std::string_view)>& take) {
  std::string contents;
  IoStatus status = ReadWholeFile(path, &contents);
  // Called once, even for an empty file; the result is ignored because no further piece follows.
  if (status.ok()) take(contents);
  return status;
}

std::unique_ptr<OutputSet> FileSystem::BeginOutputSet(const std::string& folder,
                                                      const std::string& title) {
  return NativeBeginOutputSet(folder, title);
}

IoStatus FileSystem::AppendToFile(const std::string& path, std::string_view bytes) {
  return NativeAppendToFile(path, bytes);
}

FileSystem& Files() { return installed ? *installed : NativeFileSystem(); }

FileSystem* InstallFileSystem(FileSystem* files) {
  FileSystem* previous = installed;
  installed = files;
  return previous;
}

IoStatus WriteWholeFile(const std::string& path, std::string_view contents) {
  std::unique_ptr<WritableFile> file;
  IoStatus status = Files().OpenForWriting(path, &file);
  if (!status.ok()) return status;
  constexpr size_t kPiece = 1 << 16;
  // 150000 bytes go out as 65536, 65536 and 18928; empty contents skip the loop but still commit.
  while (!contents.empty()) {
    std::string_view piece = contents.substr(0, kPiece);
    status = file->Append(piece);
    if (!status.ok()) return status;
    contents.remove_prefix(piece.size());
  }
  return file->Commit();
}

std::string ToPlatformLineEnds(std::string_view text) {
  if (kLineEnd == "\n") return std::string(text);
  std::string out;
  // Room for one line end per 16 characters; more just makes the string grow.
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // Expects bare "\n": with a "\r\n" kLineEnd, "a\r\n" would come out as "a\r\r\n".
    if (c == '\n') {
      out += kLineEnd;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace qsf::platform
