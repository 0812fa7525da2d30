// The part of the machine's file system that is the same on every system:
// the temporaries' table, names, whole-file reads, and the writable file
// over each system's steps.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "platform/native_files.h"
#include "platform/native_files_internal.h"

namespace qsf::platform {
namespace native_detail {

std::string ErrnoText(int err) { return std::strerror(err); }

namespace {

// The longer of a POSIX name (NAME_MAX) and a Windows path (MAX_PATH), and
// its end.
constexpr size_t kMaxTempName = 261;
struct TempSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 in use
  int folder = 0;             // read only in use; all-zero slots need no start-up code
  char name[kMaxTempName] = {};
};
// Enough for a temporary and a lock file of every site at once (see
// tools/sites.cpp, which caps the sites by it).
constexpr int kTempSlots = kMaxOpenTemporaries;
TempSlot tempSlots[kTempSlots];

std::atomic<int> making{0};
std::atomic<bool> stopping{false};

}  // namespace

MakingRemovableFile::MakingRemovableFile() {
  HoldStops(savedMask_);
  making.fetch_add(1);
  if (!stopping.load()) return;
  // The process is ending: never make a file the stop has no time left to
  // remove.
  making.fetch_sub(1);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

MakingRemovableFile::~MakingRemovableFile() {
  making.fetch_sub(1);
  ReleaseStops(savedMask_);
}

void RemoveOpenTemporaries() {
  stopping.store(true);
  // No thread making one runs this (the stops are kept off it), so each of
  // them registers its file soon; a bound all the same, for a thread held
  // in a system call for ever (a dead network folder): about ten seconds.
  for (long i = 0; i < 100000 && making.load() > 0; ++i) PauseBriefly();
  for (TempSlot& slot : tempSlots) {
    if (slot.state.load() != 2) continue;
    RemoveTemporary(slot.folder, slot.name);
  }
}

int RegisterTemporary(int folder, const std::string& name) {
  if (name.size() >= kMaxTempName) return -1;
  for (int i = 0; i < kTempSlots; ++i) {
    int expected = 0;
    if (!tempSlots[i].state.compare_exchange_strong(expected, 1)) continue;
    tempSlots[i].folder = folder;
    std::memcpy(tempSlots[i].name, name.c_str(), name.size() + 1);
    tempSlots[i].state.store(2);
    return i;
  }
  return -1;
}

void UnregisterTemporary(int slot) {
  if (slot >= 0) tempSlots[slot].state.store(0);
}

// A temporary has a short name of its own beside the target, so it fits
// wherever the target's name fits. The name says it is ours and which
// process made it, so a later run can tell one left by a killed process (or
// a power cut) from one that is still being written:
//   POSIX:   .qsf-HHHHHHHH-PID-RRRRRR.tmp  (H: this machine, for shared folders)
//   Windows: ~qPID_RR                      (PID in base 36; at most 12
//            characters, no longer than the shortest name the run writes,
//            as paths there are limited to 260 characters)

std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::uint32_t Fnv1a(std::string_view text) {
  std::uint32_t h = 2166136261u;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

std::string Base36(std::uint64_t v, size_t width) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[v % 36]);
    v /= 36;
  } while (v != 0);
  while (out.size() < width) out.insert(out.begin(), '0');
  return out;
}

std::string Hex(std::uint64_t v, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = kDigits[v & 15];
  return out;
}

std::uint64_t Unique() {
  static std::atomic<std::uint64_t> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return Mix(static_cast<std::uint64_t>(now) ^ Mix(++counter) ^
             (static_cast<std::uint64_t>(ProcessId()) << 40));
}

void SayUnlockedOnce(const std::string& folder, const std::string& reason) {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  const std::string text = "note: files in " + folder + " cannot be locked (" + reason +
                           "); runs that write the same files there at the same time are not "
                           "kept apart\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace native_detail

using namespace native_detail;

namespace {

// Opens `path` to be read, refusing a folder: the descriptor, or -1 with
// `status` set.
int OpenToRead(const std::string& path, struct stat* st, IoStatus* status) {
  std::string reason;
  int fd = OpenForReading(path, &reason);
  if (fd < 0) {
    *status = IoStatus::Error(IoStatus::Code::kOpenFailed, path, reason);
    return -1;
  }
  if (::fstat(fd, st) != 0) {
    int err = errno;
    ::close(fd);
    *status = IoStatus::Error(IoStatus::Code::kReadFailed, path, ErrnoText(err));
    return -1;
  }
  if (S_ISDIR(st->st_mode)) {
    ::close(fd);
    *status = IoStatus::Error(IoStatus::Code::kOpenFailed, path, ErrnoText(EISDIR));
    return -1;
  }
  return fd;
}

}  // namespace

IoStatus NativeReadWholeFile(const std::string& path, std::string* contents) {
  struct stat st;
  IoStatus opened;
  const int fd = OpenToRead(path, &st, &opened);
  if (fd < 0) return opened;
  std::string data;
  IoStatus status;
  try {
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
      // Straight into the string, not through a buffer of its own; a file
      // that grows meanwhile is read on below.
      data.resize(static_cast<size_t>(st.st_size));
      size_t got = 0;
      while (got < data.size()) {
        // A gigabyte at most a call: Windows counts in 32 bits.
        const ssize_t n =
            ::read(fd, data.data() + got, std::min<size_t>(data.size() - got, 1u << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          status = IoStatus::Error(IoStatus::Code::kReadFailed, path, ErrnoText(errno));
          break;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
      }
      data.resize(got);
    }
    char buffer[1 << 16];
    for (; status.ok();) {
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

IoStatus NativeReadFileInPieces(const std::string& path,
                                const std::function<bool(std::string_view)>& take) {
  struct stat st;
  IoStatus status;
  const int fd = OpenToRead(path, &st, &status);
  if (fd < 0) return status;
  std::string buffer(1 << 20, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      status = IoStatus::Error(IoStatus::Code::kReadFailed, path, ErrnoText(errno));
      break;
    }
    if (n == 0 || !take(std::string_view(buffer.data(), static_cast<size_t>(n)))) break;
  }
  ::close(fd);
  return status;
}

IoStatus NativeAppendToFile(const std::string& path, std::string_view bytes) {
#ifdef _WIN32
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_BINARY;
#else
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
#endif
  const int fd = ::open(path.c_str(), kFlags, 0666);
  if (fd < 0) return IoStatus::Error(IoStatus::Code::kOpenFailed, path, ErrnoText(errno));
  IoStatus status;
  while (!bytes.empty()) {
    const auto n = ::write(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      status = IoStatus::Error(IoStatus::Code::kWriteFailed, path,
                               n < 0 ? ErrnoText(errno) : "short write");
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0 && status.ok()) {
    status = IoStatus::Error(IoStatus::Code::kCloseFailed, path, ErrnoText(errno));
  }
  return status;
}

namespace {

class NativeWritableFile final : public WritableFile {
 public:
  // `target` is the target's whole path, for messages (and on Windows for
  // the rename).
  NativeWritableFile(std::string target, Temporary temp)
      : target_(std::move(target)), temp_(std::move(temp)) {}

  ~NativeWritableFile() override {
    Discard();
    if (temp_.folder >= 0) ::close(temp_.folder);
  }

  IoStatus Append(std::string_view bytes) override {
    if (!failure_.ok()) return failure_;
    if (temp_.fd < 0)
      return IoStatus::Error(IoStatus::Code::kWriteFailed, target_, "file already closed");
    while (!bytes.empty()) {
      ssize_t n = ::write(temp_.fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(IoStatus::Code::kWriteFailed, ErrnoText(errno));
      }
      if (n == 0) return Fail(IoStatus::Code::kWriteFailed, "short write");
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  void StartWriteback() override {
    if (failure_.ok() && temp_.fd >= 0) native_detail::StartWriteback(temp_.fd);
  }

  IoStatus Sync() override {
    if (!failure_.ok()) return failure_;
    if (temp_.fd < 0)
      return IoStatus::Error(IoStatus::Code::kCloseFailed, target_, "file already closed");
    std::string reason;
    if (!temp_.synced && !SyncTemporary(&temp_, &reason)) {
      return Fail(IoStatus::Code::kCloseFailed, std::move(reason));
    }
    return {};
  }

  IoStatus Commit() override {
    // A file whose writing failed is never committed, whatever the caller
    // does next.
    if (!failure_.ok()) return failure_;
    if (temp_.fd < 0)
      return IoStatus::Error(IoStatus::Code::kCloseFailed, target_, "file already closed");
    std::string reason;
    if (!PutInPlace(&temp_, target_, &reason)) {
      return Fail(IoStatus::Code::kCloseFailed, std::move(reason));
    }
    committed_ = true;
    UnregisterTemporary(temp_.slot);
    temp_.slot = -1;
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
    if (temp_.fd >= 0) {
      ::close(temp_.fd);
      temp_.fd = -1;
    }
    if (!committed_ && !removed_) {
      RemoveTemporary(temp_.folder, temp_.name.c_str());
      removed_ = true;
    }
    UnregisterTemporary(temp_.slot);
    temp_.slot = -1;
  }

  std::string target_;
  Temporary temp_;
  bool committed_ = false;
  bool removed_ = false;
  IoStatus failure_;
};

}  // namespace

IoStatus NativeOpenForWriting(const std::string& path, std::unique_ptr<WritableFile>* file) {
  struct stat st;
  const bool replacing = ::stat(path.c_str(), &st) == 0;
  if (replacing && !S_ISREG(st.st_mode)) {
    return IoStatus::Error(IoStatus::Code::kNotRegularFile, path,
                           S_ISDIR(st.st_mode) ? ErrnoText(EISDIR) : "not a regular file");
  }
  InstallTemporaryCleanup();
  Temporary temp;
  std::string reason;
  if (!MakeTemporaryBeside(path, replacing ? &st : nullptr, &temp, &reason)) {
    return IoStatus::Error(IoStatus::Code::kOpenFailed, path, reason);
  }
  // Out of memory from here on, the temporary must not stay behind.
  try {
    file->reset(new NativeWritableFile(path, temp));
  } catch (...) {
    ::close(temp.fd);
    RemoveTemporary(temp.folder, temp.name.c_str());
    if (temp.folder >= 0) ::close(temp.folder);
    UnregisterTemporary(temp.slot);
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
    IoStatus ReadFileInPieces(const std::string& path,
                              const std::function<bool(std::string_view)>& take) override {
      return NativeReadFileInPieces(path, take);
    }
  };
  static Native native;
  return native;
}

}  // namespace qsf::platform
