#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/file_identity.h"

namespace qsf::platform {
namespace {

// As many symlinks as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// The folder that holds `path` (no trailing '/').
std::string ParentOf(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

std::optional<std::string> ReadLink(const std::string& path) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    if (buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<FileId> Identify(std::string path, int links) {
  if (path.empty() || links > kMaxLinks) return std::nullopt;
  // "a/" and "a" are one name ("/" stays the root).
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), {}};
  }
  if (errno != ENOENT) return std::nullopt;
  if (::lstat(path.c_str(), &st) == 0) {
    // A symlink to nothing yet: writing through it makes what it names.
    if (!S_ISLNK(st.st_mode)) return std::nullopt;
    const std::optional<std::string> target = ReadLink(path);
    if (!target || target->empty()) return std::nullopt;
    return Identify((*target)[0] == '/' ? *target : ParentOf(path) + "/" + *target, links + 1);
  }
  const size_t cut = path.find_last_of('/');
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  const std::string parent = ParentOf(path);
  if (name == ".") return Identify(parent, links);
  // Under a folder that is not there, ".." names nothing the system can find.
  if (name == "..") return std::nullopt;
  std::optional<FileId> id = Identify(parent, links);
  if (!id) return std::nullopt;
  id->name = id->name.empty() ? name : id->name + "/" + name;
  return id;
}

}  // namespace

std::optional<FileId> IdentifyFile(const std::string& path) { return Identify(path, 0); }

}  // namespace qsf::platform
