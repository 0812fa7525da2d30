// Test helpers for the file layer: a scratch folder of one's own, whole-file
// reads and writes that bypass the code under test, and (on Linux, as root)
// a tiny tmpfs that runs full. Header-only, for tests.
#ifndef QSF_PLATFORM_TESTING_TEMP_FOLDER_H_
#define QSF_PLATFORM_TESTING_TEMP_FOLDER_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

namespace qsf::testing {

// A fresh folder under the test framework's temporary folder, removed with
// everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = ::testing::TempDir() + "qsf_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
    }
    path_ = buffer.data();
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// The bytes of `path`, or "<missing>" when it cannot be read.
inline std::string ReadBytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "<missing>";
  std::string data;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
  std::fclose(f);
  return data;
}

inline void WriteBytes(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path << ": " << std::strerror(errno);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(std::fclose(f), 0);
}

// The names in `folder`, sorted (shows stray temporaries).
inline std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A tmpfs of `kilobytes` mounted on the existing folder `dir` for the life
// of this object, inside a mount namespace private to this test process, so
// nothing outside sees it. mounted() is false, with why(), when the machine
// does not allow it (not root, no namespaces); callers then skip.
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::string& dir, int kilobytes) : dir_(dir) {
#ifdef __linux__
    if (::unshare(CLONE_NEWNS) != 0) {
      why_ = std::string("unshare: ") + std::strerror(errno);
      return;
    }
    // Keep the new mount from propagating to the namespace we came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = std::string("mount --make-rprivate: ") + std::strerror(errno);
      return;
    }
    std::string options = "size=" + std::to_string(kilobytes) + "k";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("mount tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
#else
    (void)kilobytes;
    why_ = "not Linux";
#endif
  }
  ~ScopedTmpfs() {
#ifdef __linux__
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
#endif
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_;
};

// Fills the file system holding `folder` with one file, `name`, until the
// next write fails for want of space.
inline void FillUp(const std::string& folder, const std::string& name) {
  std::string path = folder + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::setvbuf(f, nullptr, _IONBF, 0);
  std::string block(4096, 'x');
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
  }
  // Top up the last partial page byte by byte.
  while (std::fwrite("x", 1, 1, f) == 1) {
  }
  std::fclose(f);
}

}  // namespace qsf::testing

#endif  // QSF_PLATFORM_TESTING_TEMP_FOLDER_H_
