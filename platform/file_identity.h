// Which file a path names, as the system sees it: two spellings of one file
// (`a`, `./a`, an absolute path, a symlink, a hard link) have one identity.
// Programs compare the files they read and write by this, never by their
// spelling, so that no output replaces an input of the same run.
#ifndef QSF_PLATFORM_FILE_IDENTITY_H_
#define QSF_PLATFORM_FILE_IDENTITY_H_

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace qsf::platform {

// A file (or folder) that exists: its device and inode (Windows: the
// volume's serial number and the file index), and an empty `name`.
// A path that does not exist yet: the identity of the folder it would be
// made in, and in `name` the rest of the path below that folder (the final
// name, or several names joined by '/' where folders are missing too;
// lower-cased on Windows, whose names ignore case).
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string name;

  friend bool operator==(const FileId&, const FileId&) = default;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

// The identity of `path`, symlinks resolved (a dangling one to the path it
// points at). nullopt when it cannot be told: an empty path, a folder on the
// way that cannot be searched, a symlink loop, a missing folder followed by
// "..". Safe from any thread; touches nothing.
std::optional<FileId> IdentifyFile(const std::string& path);

// True when both paths have an identity and it is the same.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace qsf::platform

#endif  // QSF_PLATFORM_FILE_IDENTITY_H_
