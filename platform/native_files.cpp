#include "platform/native_files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace qsf::platform {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

#ifdef _WIN32
constexpr int kBinary = O_BINARY;
#else
constexpr int kBinary = 0;
#endif

#ifndef _WIN32
std::string FolderOf(const std::string& path) {
  std::string::size_type cut = path.find_last_of("/");
  if (cut == std::string::npos) return ".";
  if (cut == 0) return path.substr(0, 1);
  return path.substr(0, cut);
}
#endif

class NativeWritableFile final : public WritableFile {
 public:
  NativeWritableFile(std::string target, std::string temp, int fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

  ~NativeWritableFile() override { Discard(); }

  IoStatus Append(std::string_view bytes) override {
    if (!failure_.ok()) return failure_;
    if (fd_ < 0)
      return IoStatus::Error(IoStatus::Code::kWriteFailed, target_, "file already closed");
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(IoStatus::Code::kWriteFailed, ErrnoText(errno));
      }
      if (n == 0) return Fail(IoStatus::Code::kWriteFailed, "short write");
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  IoStatus Commit() override {
    // A file whose writing failed is never committed, whatever the caller
    // does next.
    if (!failure_.ok()) return failure_;
    if (fd_ < 0)
      return IoStatus::Error(IoStatus::Code::kCloseFailed, target_, "file already closed");
#ifndef _WIN32
    // Everything that may throw comes before the rename: once the new file
    // is in place, the commit must not fail.
    const std::string folder = FolderOf(target_);
#endif
#ifdef _WIN32
    if (_commit(fd_) != 0) return Fail(IoStatus::Code::kCloseFailed, ErrnoText(errno));
#else
    if (::fsync(fd_) != 0) return Fail(IoStatus::Code::kCloseFailed, ErrnoText(errno));
#endif
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Fail(IoStatus::Code::kCloseFailed, ErrnoText(errno));
#ifdef _WIN32
    if (!MoveFileExA(temp_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Fail(IoStatus::Code::kCloseFailed, "cannot replace the file");
    }
#else
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      return Fail(IoStatus::Code::kCloseFailed, ErrnoText(errno));
    }
    committed_ = true;
    // Make the rename itself durable. The new file is complete and in place
    // by now, so a folder that cannot be synced is not reported.
    int dir = ::open(folder.c_str(), O_RDONLY);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
#endif
    committed_ = true;
    return {};
  }

 private:
  // Records the first failure and removes the temporary at once, so nothing
  // is left behind even while the caller still holds the file.
  IoStatus Fail(IoStatus::Code code, std::string reason) {
    failure_ = IoStatus::Error(code, target_, std::move(reason));
    Discard();
    return failure_;
  }

  void Discard() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (!committed_ && !removed_) {
      ::unlink(temp_.c_str());
      removed_ = true;
    }
  }

  std::string target_;
  std::string temp_;
  int fd_;
  bool committed_ = false;
  bool removed_ = false;
  IoStatus failure_;
};

}  // namespace

IoStatus NativeReadFile(const std::string& path, std::string* contents) {
  int fd = ::open(path.c_str(), O_RDONLY | kBinary);
  if (fd < 0) {
    int err = errno;
#ifdef _WIN32
    // Windows refuses to open a folder at all ("Permission denied"); name
    // the reason as Linux does.
    struct stat folder;
    if (::stat(path.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) err = EISDIR;
#endif
    return IoStatus::Error(IoStatus::Code::kOpenFailed, path, ErrnoText(err));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return IoStatus::Error(IoStatus::Code::kReadFailed, path, ErrnoText(err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return IoStatus::Error(IoStatus::Code::kOpenFailed, path, ErrnoText(EISDIR));
  }
  std::string data;
  IoStatus status;
  try {
    if (S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        status = IoStatus::Error(IoStatus::Code::kReadFailed, path, ErrnoText(errno));
        break;
      }
      if (n == 0) break;
      data.append(buffer, static_cast<size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    status = IoStatus::Error(IoStatus::Code::kOutOfMemory, path, "out of memory");
  }
  ::close(fd);
  if (status.ok()) contents->swap(data);
  return status;
}

IoStatus NativeCreateFile(const std::string& path, std::unique_ptr<WritableFile>* file) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return IoStatus::Error(IoStatus::Code::kNotRegularFile, path,
                           S_ISDIR(st.st_mode) ? ErrnoText(EISDIR) : "not a regular file");
  }
  // A temporary beside the target, so the final rename stays on one volume.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = path + ".tmp" + std::to_string(static_cast<long>(::getpid())) + "_" +
           std::to_string(++counter);
    // 0666 less the umask: the mode a plainly created file would get.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | kBinary, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return IoStatus::Error(IoStatus::Code::kOpenFailed, path, ErrnoText(errno));
  // Out of memory from here on, the temporary must not stay behind.
  try {
    file->reset(new NativeWritableFile(path, temp, fd));
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  return {};
}

}  // namespace qsf::platform
