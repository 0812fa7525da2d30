// The machine's file system on POSIX systems: temporaries that the stop
// signals remove, output sets held by flock on a lock file of the folder.
#include "platform/native_files.h"
#include "platform/native_files_internal.h"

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
#include <set>
#include <utility>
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

#include <sys/file.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace qsf::platform {
namespace native_detail {

// Only async-signal-safe calls: it runs inside the handlers.
void RemoveTemporary(int folder, const char* name) { ::unlinkat(folder, name, 0); }

void PauseBriefly() {
  struct timespec pause = {0, 100000};
  ::nanosleep(&pause, nullptr);
}

long ProcessId() { return static_cast<long>(::getpid()); }

static_assert(sizeof(sigset_t) <= kStopMaskBytes);

void HoldStops(unsigned char* saved) {
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
  pthread_sigmask(SIG_BLOCK, &stops, reinterpret_cast<sigset_t*>(saved));
}

void ReleaseStops(const unsigned char* saved) {
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved), nullptr);
}

extern "C" void OnTerminatingSignal(int sig) {
  RemoveOpenTemporaries();
  // The handler was installed with SA_RESETHAND: the signal raised again is
  // delivered with its default action as soon as this returns, so the
  // process ends by it, as it would have (status 128 + sig in a shell).
  ::raise(sig);
}

// Once per process, before the first temporary. Only signals still at their
// default action are taken over: a program (or an interpreter) that handles
// or ignores one keeps its own way.
void InstallTemporaryCleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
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
  });
}

}  // namespace native_detail

using namespace native_detail;

namespace {

// --- Names (the shared part: native_files.cpp) -------------------------------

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

// Folder and name of a path; the folder of a bare name is ".".
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const std::string::size_type cut = path.find_last_of('/');
  if (cut == std::string::npos) {
    *folder = ".";
    *name = path;
    return;
  }
  *folder = cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
  *name = path.substr(cut + 1);
}

bool ProcessIsGone(long pid) {
  if (pid <= 0 || pid == ProcessId()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// --- Output sets --------------------------------------------------------------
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
// process no longer runs. `held`: the lock file this process holds there,
// not tried again.
void SweepStaleTemporaries(int folder, std::string_view held) {
  const int copy = ::dup(folder);
  if (copy < 0) return;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return;
  }
  while (struct dirent* entry = ::readdir(dir)) {
    if (IsLockName(entry->d_name)) {
      if (entry->d_name != held) RemoveIfUnlocked(folder, entry->d_name);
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

// True the first time a set begins in `folder` in this process: a folder is
// swept once per run, not once per site (all of a city's sites in one folder
// would each read the whole folder and try every lock in it).
bool FirstSetIn(dev_t device, ino_t inode) {
  static std::mutex mutex;
  static std::set<std::pair<dev_t, ino_t>> swept;
  std::lock_guard<std::mutex> lock(mutex);
  return swept.insert({device, inode}).second;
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
    if (!registered_ || FirstSetIn(entry_.device, entry_.inode)) {
      SweepStaleTemporaries(folder_, lock_ >= 0 ? std::string_view(lockName_) : std::string_view());
    }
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
  // while another run holds it. Where the file cannot be opened to write
  // (another user's lock, a folder or a planted symlink at its name) it is
  // locked read-only; where it cannot be locked at all the run says so.
  void Lock(const std::string& folderPath) {
    bool saidWaiting = false;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      // A stop while the file is made and until it is registered waits for
      // this, so it never leaves a lock file behind.
      MakingRemovableFile making;
      int fd =
          ::openat(folder_, lockName_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd < 0) {
        const int err = errno;
        fd = ::openat(folder_, lockName_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
          // A folder we cannot write, and no lock file in it: the writes
          // will say so.
          if (errno == ENOENT) return;
          SayUnlockedOnce(folderPath, "its lock file " + lockName_ + ": " + ErrnoText(err));
          return;
        }
      }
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
        // temporaries (the lock itself goes with the process). Not one that
        // is not a file of ours: a folder at its name stays.
        if (S_ISREG(held.st_mode)) lockSlot_ = RegisterTemporary(folder_, lockName_);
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

}  // namespace

namespace native_detail {

// Opens `path` for reading; on failure returns -1 with the reason.
int OpenForReading(const std::string& path, std::string* reason) {
  struct stat before;
  if (::stat(path.c_str(), &before) == 0 && S_ISFIFO(before.st_mode)) {
    return OpenFifoForReading(path, reason);
  }
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    int err = errno;
    *reason = ErrnoText(err);
  }
  return fd;
}

bool MakeTemporaryBeside(const std::string& path, const struct stat* replaced, Temporary* temp,
                         std::string* reason) {
  std::string folderPath;
  SplitPath(path, &folderPath, &temp->targetName);
  // The temporary sits beside the target, so the final rename stays on one
  // volume, under a short name of its own.
  const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    *reason = ErrnoText(errno);
    return false;
  }
  int fd = -1;
  int err = 0;
  int slot = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp->name = TempName();
    // Named for the signal handlers before it exists, so that no moment
    // passes with the file there and unknown to them. The name holds this
    // process's id: no other process makes it, so removing it before it
    // exists harms no one.
    MakingRemovableFile making;  // a stop now waits until it can remove it
    UnregisterTemporary(slot);
    slot = RegisterTemporary(folder, temp->name);
    // 0666 less the umask: the mode a plainly created file would get.
    fd = ::openat(folder, temp->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    err = errno;
    if (fd < 0 && err != EEXIST) break;
  }
  if (fd < 0) {
    UnregisterTemporary(slot);
    ::close(folder);
    *reason = ErrnoText(err);
    return false;
  }
  if (replaced != nullptr) {
    // A replaced file keeps its permission bits, and its group where this
    // process may give it (a failure leaves the usual ones).
    if (::fchown(fd, static_cast<uid_t>(-1), replaced->st_gid) != 0) {
      // not ours to give: the group stays the folder's
    }
    ::fchmod(fd, replaced->st_mode & 0777);
  }
  temp->folder = folder;
  temp->fd = fd;
  temp->slot = slot;
  return true;
}

void StartWriteback(int fd) {
#ifdef __linux__
  // Only starts the writing: an error it meets stays with the file for the
  // fsync in PutInPlace to report (only a wait here would take it).
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

bool SyncTemporary(Temporary* temp, std::string* reason) {
  if (::fsync(temp->fd) != 0) {
    *reason = ErrnoText(errno);
    return false;
  }
  temp->synced = true;
  return true;
}

bool PutInPlace(Temporary* temp, const std::string&, std::string* reason) {
  // The file's own bytes are on disk before its name points at them: after
  // a power cut the target is the old file or the new one, whole.
  if (!temp->synced && !SyncTemporary(temp, reason)) return false;
  const int fd = std::exchange(temp->fd, -1);
  if (::close(fd) != 0 ||
      ::renameat(temp->folder, temp->name.c_str(), temp->folder, temp->targetName.c_str()) != 0) {
    *reason = ErrnoText(errno);
    return false;
  }
  // The rename becomes durable with the folder's sync: once for the whole
  // set when a set is open here, else now. The new file is complete and
  // in place by now, so a folder that cannot be synced is not reported.
  if (!DeferFolderSync(temp->folder)) ::fsync(temp->folder);
  return true;
}

}  // namespace native_detail

std::string NativeLockFileName(std::string_view title) { return LockName(title); }

bool SyncsWaitForADisk(const std::string& folder) {
#ifdef __linux__
  struct statfs fs;
  if (::statfs(folder.c_str(), &fs) != 0) return false;
  return fs.f_type != TMPFS_MAGIC && fs.f_type != RAMFS_MAGIC;
#else
  (void)folder;
  return true;
#endif
}

std::unique_ptr<OutputSet> NativeBeginOutputSet(const std::string& folder,
                                                const std::string& title) {
  InstallTemporaryCleanup();  // the lock file is the stop's to remove too
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;  // the writes will report it
  try {
    return std::make_unique<NativeOutputSet>(fd, folder, title);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

}  // namespace qsf::platform
