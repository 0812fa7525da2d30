#include "platform/native_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#endif

namespace qsf::platform {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

#ifdef _WIN32
constexpr int kBinary = O_BINARY;
#else
constexpr int kBinary = 0;
#endif

// --- Temporaries, and the signals that end a run ----------------------------
// Every temporary this process has open sits in a slot here, so that a
// terminating signal (or Ctrl+C and console close on Windows) removes it
// before the process ends. The name is copied into the slot: the handler
// never reads memory that another thread may be freeing. On POSIX systems a
// slot holds the folder's descriptor and the temporary's own short name, so
// the path's length never matters.
#ifdef _WIN32
constexpr size_t kMaxTempName = MAX_PATH + 1;
#else
constexpr size_t kMaxTempName = NAME_MAX + 1;
#endif
struct TempSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 in use
  int folder = -1;
  char name[kMaxTempName];
};
constexpr int kTempSlots = 64;
TempSlot tempSlots[kTempSlots];

// Only async-signal-safe calls from here: it runs inside the handlers.
void RemoveOpenTemporaries() {
  for (TempSlot& slot : tempSlots) {
    if (slot.state.load() != 2) continue;
#ifdef _WIN32
    DeleteFileA(slot.name);
#else
    ::unlinkat(slot.folder, slot.name, 0);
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

// The slot that now names the temporary, or -1 when every slot is taken
// (the temporary is then removed on every other path, just not by a
// signal).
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

// --- Names ------------------------------------------------------------------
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

std::string Base36(std::uint64_t v, size_t width = 0) {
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

long ProcessId() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(::getpid());
#endif
}

// A different value on every call, in every process.
std::uint64_t Unique() {
  static std::atomic<std::uint64_t> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return Mix(static_cast<std::uint64_t>(now) ^ Mix(++counter) ^
             (static_cast<std::uint64_t>(ProcessId()) << 40));
}

#ifndef _WIN32
const std::string& HostTag() {
  static const std::string tag = [] {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    return Hex(Fnv1a(host), 8);
  }();
  return tag;
}

std::string TempName() {
  return ".qsf-" + HostTag() + "-" + std::to_string(ProcessId()) + "-" +
         Base36(Unique() % 2176782336ull, 6) + ".tmp";  // 36^6
}

// The process id in a temporary's name when it is one of this machine's,
// else -1.
long TempNameOwner(std::string_view name) {
  const std::string head = ".qsf-" + HostTag() + "-";
  if (!name.starts_with(head) || !name.ends_with(".tmp")) return -1;
  name.remove_prefix(head.size());
  name.remove_suffix(4);
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 10 || name.size() - dash - 1 != 6) {
    return -1;
  }
  long pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return -1;
    pid = pid * 10 + (c - '0');
  }
  for (char c : name.substr(dash + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return -1;
  }
  return pid;
}

std::string LockName(std::string_view title) {
  return ".qsf-" + Hex(Mix(Fnv1a(title)) ^ Fnv1a(std::string(title) + "\x01"), 16) + ".lock";
}
#else
std::string TempName() {
  return "~q" + Base36(static_cast<std::uint64_t>(ProcessId())) + "_" +
         Base36(Unique() % 1296u, 2);  // 36^2
}

long TempNameOwner(std::string_view name) {
  if (!name.starts_with("~q")) return -1;
  name.remove_prefix(2);
  const size_t cut = name.find('_');
  if (cut == std::string_view::npos || cut == 0 || cut > 7 || name.size() - cut - 1 != 2) return -1;
  long pid = 0;
  for (char c : name.substr(0, cut)) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : -1;
    if (d < 0) return -1;
    pid = pid * 36 + d;
  }
  for (char c : name.substr(cut + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return -1;
  }
  return pid;
}

std::string LockName(std::string_view title) { return "~ql" + Hex(Mix(Fnv1a(title)), 9); }
#endif

// Folder and name of a path; the folder of a bare name is ".".
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
#ifdef _WIN32
  const std::string::size_type cut = path.find_last_of("\\/");
#else
  const std::string::size_type cut = path.find_last_of('/');
#endif
  if (cut == std::string::npos) {
    *folder = ".";
    *name = path;
    return;
  }
  *folder = cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
#ifdef _WIN32
  if (cut == 2 && path[1] == ':') *folder = path.substr(0, 3);  // "C:\x": the drive's root
#endif
  *name = path.substr(cut + 1);
}

#ifndef _WIN32
bool ProcessIsGone(long pid) {
  if (pid <= 0 || pid == ProcessId()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}
#endif

// Says once per process that runs into `folder` are not kept apart.
void SayUnlockedOnce(const std::string& folder, const std::string& reason) {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  const std::string text = "note: files in " + folder + " cannot be locked (" + reason +
                           "); runs that write the same files there at the same time are not "
                           "kept apart\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// --- Output sets --------------------------------------------------------------
#ifndef _WIN32
// The folders of the output sets open in this process. A file committed
// into one of them leaves its folder's sync to the set's end: one sync per
// run rather than one per file.
struct OpenSet {
  dev_t device;
  ino_t inode;
  bool dirty = false;
};
std::mutex openSetsMutex;
std::vector<OpenSet*> openSets;

// True when an open set will sync the folder of `folder` (a descriptor).
bool DeferFolderSync(int folder) {
  struct stat st;
  if (::fstat(folder, &st) != 0) return false;
  std::lock_guard<std::mutex> lock(openSetsMutex);
  bool deferred = false;
  for (OpenSet* set : openSets) {
    if (set->device == st.st_dev && set->inode == st.st_ino) {
      set->dirty = true;
      deferred = true;
    }
  }
  return deferred;
}

bool IsLockName(std::string_view name) {
  if (name.size() != 26 || !name.starts_with(".qsf-") || !name.ends_with(".lock")) return false;
  for (char c : name.substr(5, 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A lock file no run holds (one left by a killed run) is removed, by the
// same rule a holder follows: lock it, check it is still the one named,
// remove it, let go.
void RemoveIfUnlocked(int folder, const char* name) {
  const int fd = ::openat(folder, name, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  struct stat held, named;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
      ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
      held.st_ino == named.st_ino && S_ISREG(held.st_mode) && held.st_uid == ::geteuid()) {
    ::unlinkat(folder, name, 0);
  }
  ::close(fd);
}

// Removes the temporaries in `folder` left by processes of this machine
// that are gone: ours by their name, regular files of this user, and their
// process no longer runs.
void SweepStaleTemporaries(int folder) {
  const int copy = ::dup(folder);
  if (copy < 0) return;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return;
  }
  while (struct dirent* entry = ::readdir(dir)) {
    if (IsLockName(entry->d_name)) {
      RemoveIfUnlocked(folder, entry->d_name);
      continue;
    }
    const long pid = TempNameOwner(entry->d_name);
    if (pid < 0 || !ProcessIsGone(pid)) continue;
    struct stat st;
    if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    ::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(dir);
}

class NativeOutputSet final : public OutputSet {
 public:
  NativeOutputSet(int folder, std::string folderPath, std::string title)
      : folder_(folder), lockName_(LockName(title)) {
    struct stat st;
    if (::fstat(folder_, &st) == 0) {
      entry_.device = st.st_dev;
      entry_.inode = st.st_ino;
      std::lock_guard<std::mutex> lock(openSetsMutex);
      openSets.push_back(&entry_);
      registered_ = true;
    }
    Lock(folderPath);
    SweepStaleTemporaries(folder_);
  }

  ~NativeOutputSet() override {
    bool dirty = false;
    if (registered_) {
      std::lock_guard<std::mutex> lock(openSetsMutex);
      std::erase(openSets, &entry_);
      dirty = entry_.dirty;
    }
    // The renames of the set's files become durable together.
    if (dirty) ::fsync(folder_);
    if (lock_ >= 0) {
      // The stop signals wait until the lock file is both gone and out of
      // the handlers' table, so an interrupt here leaves no lock file.
      sigset_t stops, before;
      sigemptyset(&stops);
      for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
      pthread_sigmask(SIG_BLOCK, &stops, &before);
      UnregisterTemporary(lockSlot_);
      // Removed while still held, so no other run can hold a lock on a file
      // that is no longer the one in the folder (it checks after locking).
      ::unlinkat(folder_, lockName_.c_str(), 0);
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
      ::close(lock_);
    }
    ::close(folder_);
  }

 private:
  // A kernel lock (flock) on a lock file of the folder and title: the
  // system drops it with its process, however that ends. Never blocks in
  // the kernel (a network folder may hang there); waits in short steps
  // while another run holds it.
  void Lock(const std::string& folderPath) {
    bool saidWaiting = false;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const int fd =
          ::openat(folder_, lockName_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd < 0) return;  // a folder we cannot write: the writes will say so
      for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK) {
          // No locks here at all (a network folder without them): the file
          // locks nothing, so it goes again.
          ::unlinkat(folder_, lockName_.c_str(), 0);
          ::close(fd);
          SayUnlockedOnce(folderPath, ErrnoText(err));
          return;
        }
        if (!saidWaiting && std::chrono::steady_clock::now() - start > std::chrono::seconds(2)) {
          saidWaiting = true;
          const std::string text =
              "note: waiting for another run that writes the same files into " + folderPath + "\n";
          std::fwrite(text.data(), 1, text.size(), stderr);
          std::fflush(stderr);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // The holder before us may have removed the file as it let go: then
      // the lock is on a file no one else will find, and we start again.
      struct stat held, named;
      if (::fstat(fd, &held) == 0 &&
          ::fstatat(folder_, lockName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        lock_ = fd;
        // A signal that ends the run removes the lock file with the
        // temporaries (the lock itself goes with the process).
        lockSlot_ = RegisterTemporary(folder_, lockName_);
        return;
      }
      ::close(fd);
    }
  }

  int folder_;
  std::string lockName_;
  int lock_ = -1;
  int lockSlot_ = -1;
  OpenSet entry_{};
  bool registered_ = false;
};
#else
void SweepStaleTemporaries(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((folder + "\\~q*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (TempNameOwner(found.cFileName) < 0) continue;
    // A run holds its temporary open until it is renamed; one that no
    // handle holds (the open below would fail on a sharing violation) was
    // left by a run that is gone, whatever became of its process id.
    HANDLE h = CreateFileA((folder + "\\" + found.cFileName).c_str(), DELETE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  } while (FindNextFileA(find, &found));
  FindClose(find);
}

class NativeOutputSet final : public OutputSet {
 public:
  NativeOutputSet(std::string folderPath, std::string title)
      : lockPath_(folderPath + "\\" + LockName(title)) {
    Lock(folderPath);
    SweepStaleTemporaries(folderPath);
  }

  ~NativeOutputSet() override {
    if (lock_ == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at = {};
    UnlockFileEx(lock_, 0, 1, 0, &at);
    CloseHandle(lock_);  // the file goes with the last handle on it
  }

 private:
  // LockFileEx on a lock file that the system deletes when its last handle
  // closes: neither the lock nor the file outlives the runs that use it,
  // however they end.
  void Lock(const std::string& folderPath) {
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; h == INVALID_HANDLE_VALUE; ++attempt) {
      h = CreateFileA(lockPath_.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
      // Refused while the last holder's file is being deleted: try again.
      if (h == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_ACCESS_DENIED || attempt > 2000)) {
        return;  // the writes will say what is wrong
      }
      if (h == INVALID_HANDLE_VALUE) Sleep(1);
    }
    for (;;) {
      OVERLAPPED at = {};
      if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) break;
      const DWORD err = GetLastError();
      if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) {
        CloseHandle(h);
        SayUnlockedOnce(folderPath, "error " + std::to_string(err));
        return;
      }
      Sleep(5);
    }
    lock_ = h;
  }

  std::string lockPath_;
  HANDLE lock_ = INVALID_HANDLE_VALUE;
};
#endif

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

#ifdef _WIN32
// The reason of a failed Windows call, worded as the C library words errno.
std::string WindowsErrorText(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ErrnoText(ENOENT);
    case ERROR_ACCESS_DENIED:
      return ErrnoText(EACCES);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrnoText(ENOSPC);
    case ERROR_FILENAME_EXCED_RANGE:
      return ErrnoText(ENAMETOOLONG);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "the file is in use by another program";
    default:
      return "Windows error " + std::to_string(err);
  }
}
#endif

class NativeWritableFile final : public WritableFile {
 public:
  // `folder` (POSIX: a descriptor this file owns) holds the temporary `temp`
  // and the target `name`; `target` is the target's whole path, for
  // messages (and on Windows for the rename).
  NativeWritableFile(std::string target, int folder, std::string temp, std::string name, int fd,
                     int slot)
      : target_(std::move(target)),
        folder_(folder),
        temp_(std::move(temp)),
        name_(std::move(name)),
        fd_(fd),
        slot_(slot) {}

  ~NativeWritableFile() override {
    Discard();
#ifndef _WIN32
    if (folder_ >= 0) ::close(folder_);
#endif
  }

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
      // The file's own bytes are on disk before its name points at them: after
      // a power cut the target is the old file or the new one, whole.
#ifdef _WIN32
    if (_commit(fd_) != 0) return Fail(IoStatus::Code::kCloseFailed, ErrnoText(errno));
#else
    if (::fsync(fd_) != 0) return Fail(IoStatus::Code::kCloseFailed, ErrnoText(errno));
#endif
#ifdef _WIN32
    // Renamed while still open (it was opened to allow that): a temporary
    // that no one holds open is one a later run may remove.
    if (!MoveFileExA(temp_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Fail(IoStatus::Code::kCloseFailed,
                  "cannot replace the file: " + WindowsErrorText(GetLastError()));
    }
    committed_ = true;
    UnregisterTemporary(slot_);
    slot_ = -1;
    // Its bytes were flushed above; the new file is in place and the
    // commit must not fail now.
    ::_close(fd_);
    fd_ = -1;
#else
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Fail(IoStatus::Code::kCloseFailed, ErrnoText(errno));
    if (::renameat(folder_, temp_.c_str(), folder_, name_.c_str()) != 0) {
      return Fail(IoStatus::Code::kCloseFailed, ErrnoText(errno));
    }
    committed_ = true;
    UnregisterTemporary(slot_);
    slot_ = -1;
    // The rename becomes durable with the folder's sync: once for the whole
    // set when a set is open here, else now. The new file is complete and
    // in place by now, so a folder that cannot be synced is not reported.
    if (!DeferFolderSync(folder_)) ::fsync(folder_);
#endif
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
#ifdef _WIN32
      DeleteFileA(temp_.c_str());
#else
      ::unlinkat(folder_, temp_.c_str(), 0);
#endif
      removed_ = true;
    }
    UnregisterTemporary(slot_);
    slot_ = -1;
  }

  std::string target_;
  int folder_;
  std::string temp_;  // POSIX: the name in folder_; Windows: the whole path
  std::string name_;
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
  const bool replacing = ::stat(path.c_str(), &st) == 0;
  if (replacing && !S_ISREG(st.st_mode)) {
    return IoStatus::Error(IoStatus::Code::kNotRegularFile, path,
                           S_ISDIR(st.st_mode) ? ErrnoText(EISDIR) : "not a regular file");
  }
  std::string folderPath, name;
  SplitPath(path, &folderPath, &name);
  InstallTemporaryCleanup();
  // The temporary sits beside the target, so the final rename stays on one
  // volume, under a short name of its own.
  std::string temp;
  int fd = -1;
#ifdef _WIN32
  const int folder = -1;
  DWORD err = 0;
  int slot = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = (folderPath == "." ? std::string() : folderPath + "\\") + TempName();
    // Known to the console handler before it exists (the name holds this
    // process's id, so no other process makes it).
    UnregisterTemporary(slot);
    slot = RegisterTemporary(folder, temp);
    // Others may delete it while it is open: the console handler removes it
    // while the run still holds it.
    HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      err = GetLastError();
      if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
      break;
    }
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      CloseHandle(h);
      DeleteFileA(temp.c_str());
      err = ERROR_TOO_MANY_OPEN_FILES;
      break;
    }
  }
  if (fd < 0) {
    UnregisterTemporary(slot);
    return IoStatus::Error(IoStatus::Code::kOpenFailed, path, WindowsErrorText(err));
  }
#else
  const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return IoStatus::Error(IoStatus::Code::kOpenFailed, path, ErrnoText(errno));
  int err = 0;
  int slot = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = TempName();
    // Named for the signal handlers before it exists, so that no moment
    // passes with the file there and unknown to them. The name holds this
    // process's id: no other process makes it, so removing it before it
    // exists harms no one.
    UnregisterTemporary(slot);
    slot = RegisterTemporary(folder, temp);
    // 0666 less the umask: the mode a plainly created file would get.
    fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    err = errno;
    if (fd < 0 && err != EEXIST) break;
  }
  if (fd < 0) {
    UnregisterTemporary(slot);
    ::close(folder);
    return IoStatus::Error(IoStatus::Code::kOpenFailed, path, ErrnoText(err));
  }
  if (replacing) {
    // A replaced file keeps its permission bits, and its group where this
    // process may give it (a failure leaves the usual ones).
    if (::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
      // not ours to give: the group stays the folder's
    }
    ::fchmod(fd, st.st_mode & 0777);
  }
#endif
  // Out of memory from here on, the temporary must not stay behind.
  try {
    file->reset(new NativeWritableFile(path, folder, temp, name, fd, slot));
  } catch (...) {
    ::close(fd);
#ifdef _WIN32
    DeleteFileA(temp.c_str());
#else
    ::unlinkat(folder, temp.c_str(), 0);
    ::close(folder);
#endif
    UnregisterTemporary(slot);
    throw;
  }
  return {};
}

std::unique_ptr<OutputSet> NativeBeginOutputSet(const std::string& folder,
                                                const std::string& title) {
#ifdef _WIN32
  return std::make_unique<NativeOutputSet>(folder, title);
#else
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;  // the writes will report it
  try {
    return std::make_unique<NativeOutputSet>(fd, folder, title);
  } catch (...) {
    ::close(fd);
    throw;
  }
#endif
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
