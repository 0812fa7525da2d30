#include "platform/native_files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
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

// --- Temporaries, and the signals that end a run ----------------------------
// Every temporary this process has open sits in a slot here, so that a
// terminating signal (or Ctrl+C and console close on Windows) removes it
// before the process ends. The name is copied into the slot: the handler
// never reads memory that another thread may be freeing.
#ifdef _WIN32
constexpr size_t kMaxTempPath = MAX_PATH + 1;
#else
constexpr size_t kMaxTempPath = PATH_MAX;
#endif
struct TempSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 in use
  char path[kMaxTempPath];
};
constexpr int kTempSlots = 64;
TempSlot tempSlots[kTempSlots];

// Only async-signal-safe calls from here: it runs inside the handlers.
void RemoveOpenTemporaries() {
  for (TempSlot& slot : tempSlots) {
    if (slot.state.load() != 2) continue;
#ifdef _WIN32
    DeleteFileA(slot.path);
#else
    ::unlink(slot.path);
#endif
  }
}

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
      event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    RemoveOpenTemporaries();
  }
  return FALSE;  // the next handler, in the end the system's, ends the process
}
#else
extern "C" void OnTerminatingSignal(int sig) {
  RemoveOpenTemporaries();
  // The handler was installed with SA_RESETHAND: the signal raised again is
  // delivered with its default action as soon as this returns, so the
  // process ends by it, as it would have (status 128 + sig in a shell).
  ::raise(sig);
}
#endif

// Once per process, before the first temporary. Only signals still at their
// default action are taken over: a program (or an interpreter) that handles
// or ignores one keeps its own way.
void InstallTemporaryCleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    struct sigaction old;
    // A file-size limit must be a write error (EFBIG) like a full disk, not
    // a death that leaves the temporary behind.
    if (::sigaction(SIGXFSZ, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
        old.sa_handler == SIG_DFL) {
      ::signal(SIGXFSZ, SIG_IGN);
    }
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    act.sa_handler = OnTerminatingSignal;
    sigemptyset(&act.sa_mask);
    for (int sig : signals) sigaddset(&act.sa_mask, sig);
    act.sa_flags = SA_RESETHAND;
    for (int sig : signals) {
      if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
          old.sa_handler != SIG_DFL) {
        continue;
      }
      ::sigaction(sig, &act, nullptr);
    }
#endif
  });
}

// The slot that now names `path`, or -1 when every slot is taken (the
// temporary is then removed on every other path, just not by a signal).
int RegisterTemporary(const std::string& path) {
  if (path.size() >= kMaxTempPath) return -1;
  for (int i = 0; i < kTempSlots; ++i) {
    int expected = 0;
    if (!tempSlots[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(tempSlots[i].path, path.c_str(), path.size() + 1);
    tempSlots[i].state.store(2);
    return i;
  }
  return -1;
}

void UnregisterTemporary(int slot) {
  if (slot >= 0) tempSlots[slot].state.store(0);
}

#ifndef _WIN32
// A FIFO's open waits for a writer; one that has none after this long is
// reported instead of hanging the program. A pipe with a writer
// (`<(zcat site.csv.gz)`) opens at once, however slowly it then delivers.
constexpr auto kPipeWriterWait = std::chrono::seconds(3);

// Opens the FIFO at `path` for reading; on failure returns -1 with the
// reason.
int OpenFifoForReading(const std::string& path, std::string* reason) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable opened;
    bool done = false;
    int fd = -1;
    int err = 0;
  };
  auto shared = std::make_shared<Shared>();
  std::thread opener([shared, path] {
    int fd = ::open(path.c_str(), O_RDONLY);
    const int err = errno;
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->fd = fd;
    shared->err = err;
    shared->done = true;
    shared->opened.notify_one();
  });
  std::unique_lock<std::mutex> lock(shared->mutex);
  const bool inTime = shared->opened.wait_for(lock, kPipeWriterWait, [&] { return shared->done; });
  if (!inTime) {
    // Become the writer for a moment: that releases the waiting open, which
    // then reads an empty pipe and is closed.
    lock.unlock();
    for (;;) {
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) {
        ::close(writer);
        break;
      }
      std::lock_guard<std::mutex> check(shared->mutex);
      if (shared->done) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    opener.join();
    if (shared->fd >= 0) ::close(shared->fd);
    *reason = "no program is writing into this pipe (waited " +
              std::to_string(kPipeWriterWait.count()) + " s)";
    return -1;
  }
  lock.unlock();
  opener.join();
  if (shared->fd < 0) *reason = ErrnoText(shared->err);
  return shared->fd;
}
#endif

// Opens `path` for reading; on failure returns -1 with the reason.
int OpenForReading(const std::string& path, std::string* reason) {
#ifndef _WIN32
  struct stat before;
  if (::stat(path.c_str(), &before) == 0 && S_ISFIFO(before.st_mode)) {
    return OpenFifoForReading(path, reason);
  }
#endif
  int fd = ::open(path.c_str(), O_RDONLY | kBinary);
  if (fd < 0) {
    int err = errno;
#ifdef _WIN32
    // Windows refuses to open a folder at all ("Permission denied"); name
    // the reason as Linux does.
    struct stat folder;
    if (::stat(path.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) err = EISDIR;
#endif
    *reason = ErrnoText(err);
  }
  return fd;
}

class NativeWritableFile final : public WritableFile {
 public:
  NativeWritableFile(std::string target, std::string temp, int fd, int slot)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd), slot_(slot) {}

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
    UnregisterTemporary(slot_);
    slot_ = -1;
    // Make the rename itself durable. The new file is complete and in place
    // by now, so a folder that cannot be synced is not reported.
    int dir = ::open(folder.c_str(), O_RDONLY);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
#endif
    committed_ = true;
    UnregisterTemporary(slot_);
    slot_ = -1;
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
    UnregisterTemporary(slot_);
    slot_ = -1;
  }

  std::string target_;
  std::string temp_;
  int fd_;
  int slot_;  // in the signal handlers' table, or -1
  bool committed_ = false;
  bool removed_ = false;
  IoStatus failure_;
};

}  // namespace

IoStatus NativeReadWholeFile(const std::string& path, std::string* contents) {
  std::string reason;
  int fd = OpenForReading(path, &reason);
  if (fd < 0) return IoStatus::Error(IoStatus::Code::kOpenFailed, path, reason);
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

IoStatus NativeOpenForWriting(const std::string& path, std::unique_ptr<WritableFile>* file) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return IoStatus::Error(IoStatus::Code::kNotRegularFile, path,
                           S_ISDIR(st.st_mode) ? ErrnoText(EISDIR) : "not a regular file");
  }
  InstallTemporaryCleanup();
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
  const int slot = RegisterTemporary(temp);
  // Out of memory from here on, the temporary must not stay behind.
  try {
    file->reset(new NativeWritableFile(path, temp, fd, slot));
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    UnregisterTemporary(slot);
    throw;
  }
  return {};
}

FileSystem& NativeFileSystem() {
  class Native final : public FileSystem {
   public:
    IoStatus ReadWholeFile(const std::string& path, std::string* contents) override {
      return NativeReadWholeFile(path, contents);
    }
    IoStatus OpenForWriting(const std::string& path, std::unique_ptr<WritableFile>* file) override {
      return NativeOpenForWriting(path, file);
    }
  };
  static Native native;
  return native;
}

}  // namespace qsf::platform
