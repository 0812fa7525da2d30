#include <windows.h>

#include "platform/file_identity.h"

namespace qsf::platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The length of the root at the start of `path` ("C:\", "\", "\\server\share\",
// "C:"), 0 for a relative path.
size_t RootLength(const std::string& path) {
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    size_t at = 2;
    for (int part = 0; part < 2; ++part) {
      while (at < path.size() && !IsSeparator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  if (path.size() >= 2 && path[1] == ':') {
    return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

std::optional<FileId> Identify(std::string path) {
  if (path.empty()) return std::nullopt;
  const size_t root = RootLength(path);
  while (path.size() > root && path.size() > 1 && IsSeparator(path.back())) path.pop_back();
  // Folders open too (backup semantics); no access is asked, so a file that
  // another program holds is still identified.
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                  {}};
  }
  const DWORD err = GetLastError();
  if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return std::nullopt;
  if (path.size() <= root) return std::nullopt;  // a drive or share that is not there
  size_t cut = path.size();
  while (cut > root && !IsSeparator(path[cut - 1])) --cut;
  std::string name = path.substr(cut);
  std::string parent = cut == 0 ? "." : path.substr(0, cut);
  if (name == ".") return Identify(parent);
  if (name == "..") return std::nullopt;
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::optional<FileId> id = Identify(parent);
  if (!id) return std::nullopt;
  id->name = id->name.empty() ? name : id->name + "/" + name;
  return id;
}

}  // namespace

std::optional<FileId> IdentifyFile(const std::string& path) { return Identify(path); }

}  // namespace qsf::platform
