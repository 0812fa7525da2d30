#include "platform/platform.h"

#include <cstdio>

#include "platform/console.h"
#include "platform/native_files.h"

namespace qsf::platform {
namespace {

ConsolePlatform& DefaultPlatform() {
  static ConsolePlatform console;
  return console;
}

Platform* installed = nullptr;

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

Platform& Current() { return installed ? *installed : DefaultPlatform(); }

Platform* Install(Platform* platform) {
  Platform* previous = installed;
  installed = platform;
  return previous;
}

IoStatus WriteWholeFile(const std::string& path, std::string_view contents) {
  std::unique_ptr<WritableFile> file;
  IoStatus status = Current().CreateFile(path, &file);
  if (!status.ok()) return status;
  constexpr size_t kPiece = 1 << 16;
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
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') {
      out += kLineEnd;
    } else {
      out += c;
    }
  }
  return out;
}

void ConsolePlatform::ShowMessage(std::string_view text) {
  if (silent_) return;
  // No allocation here: this also reports running out of memory.
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

void ConsolePlatform::WriteStandardOutput(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

IoStatus ConsolePlatform::ReadFile(const std::string& path, std::string* contents) {
  return NativeReadFile(path, contents);
}

IoStatus ConsolePlatform::CreateFile(const std::string& path, std::unique_ptr<WritableFile>* file) {
  return NativeCreateFile(path, file);
}

}  // namespace qsf::platform
