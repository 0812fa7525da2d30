// The machine's file system on Windows: temporaries that a console's Ctrl+C
// or close removes, output sets held by LockFileEx on a lock file that goes
// with its last handle.
#include "platform/native_files.h"
#include "platform/native_files_internal.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <io.h>
#include <windows.h>

namespace qsf::platform {
namespace native_detail {

// Only async-signal-safe calls: it runs inside the handlers.
void RemoveTemporary(int, const char* name) { DeleteFileA(name); }

void PauseBriefly() { Sleep(1); }

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

// The console's stop handler runs on a thread of its own.
void HoldStops(unsigned char*) {}
void ReleaseStops(const unsigned char*) {}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
      event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    RemoveOpenTemporaries();
  }
  return FALSE;  // the next handler, in the end the system's, ends the process
}

void InstallTemporaryCleanup() {
  static std::once_flag once;
  std::call_once(once, [] { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); });
}

}  // namespace native_detail

using namespace native_detail;

namespace {

constexpr int kBinary = O_BINARY;

// --- Names (the shared part: native_files.cpp) -------------------------------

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

// Folder and name of a path; the folder of a bare name is ".".
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const std::string::size_type cut = path.find_last_of("\\/");
  if (cut == std::string::npos) {
    *folder = ".";
    *name = path;
    return;
  }
  *folder = cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
  if (cut == 2 && path[1] == ':') *folder = path.substr(0, 3);  // "C:\x": the drive's root
  *name = path.substr(cut + 1);
}

// --- Output sets --------------------------------------------------------------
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

}  // namespace

namespace native_detail {

// Opens `path` for reading; on failure returns -1 with the reason.
int OpenForReading(const std::string& path, std::string* reason) {
  int fd = ::open(path.c_str(), O_RDONLY | kBinary);
  if (fd < 0) {
    int err = errno;
    // Windows refuses to open a folder at all ("Permission denied"); name
    // the reason as Linux does.
    struct stat folder;
    if (::stat(path.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) err = EISDIR;
    *reason = ErrnoText(err);
  }
  return fd;
}

}  // namespace native_detail

namespace {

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

}  // namespace

bool native_detail::MakeTemporaryBeside(const std::string& path, const struct stat*,
                                        Temporary* temp, std::string* reason) {
  std::string folderPath;
  SplitPath(path, &folderPath, &temp->targetName);
  // The temporary sits beside the target, so the final rename stays on one
  // volume, under a short name of its own.
  int fd = -1;
  DWORD err = 0;
  int slot = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp->name = (folderPath == "." ? std::string() : folderPath + "\\") + TempName();
    // Known to the console handler before it exists (the name holds this
    // process's id, so no other process makes it).
    MakingRemovableFile making;  // a stop now waits until it can remove it
    UnregisterTemporary(slot);
    slot = RegisterTemporary(-1, temp->name);
    // Others may delete it while it is open: the console handler removes it
    // while the run still holds it.
    HANDLE h = CreateFileA(temp->name.c_str(), GENERIC_WRITE,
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
      DeleteFileA(temp->name.c_str());
      err = ERROR_TOO_MANY_OPEN_FILES;
      break;
    }
  }
  if (fd < 0) {
    UnregisterTemporary(slot);
    *reason = WindowsErrorText(err);
    return false;
  }
  temp->fd = fd;
  temp->slot = slot;
  return true;
}

// The system writes a file's bytes out as it sees fit until _commit.
void native_detail::StartWriteback(int) {}

bool native_detail::SyncTemporary(Temporary* temp, std::string* reason) {
  if (_commit(temp->fd) != 0) {
    *reason = ErrnoText(errno);
    return false;
  }
  temp->synced = true;
  return true;
}

bool native_detail::PutInPlace(Temporary* temp, const std::string& target, std::string* reason) {
  // The file's own bytes are on disk before its name points at them: after
  // a power cut the target is the old file or the new one, whole.
  if (!temp->synced && !SyncTemporary(temp, reason)) return false;
  // Renamed while still open (it was opened to allow that): a temporary
  // that no one holds open is one a later run may remove.
  // Another process that has the old file open for a moment (a virus
  // scanner, the indexer, another run asking for the file's identity)
  // makes the replace fail with a sharing error: it goes again for about a
  // second before that is a failure.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExA(temp->name.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      break;
    const DWORD err = GetLastError();
    if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) || attempt == 50) {
      *reason = "cannot replace the file: " + WindowsErrorText(err);
      return false;
    }
    Sleep(20);
  }
  // Its bytes were flushed above; the new file is in place and the
  // commit must not fail now.
  ::_close(std::exchange(temp->fd, -1));
  return true;
}

std::string NativeLockFileName(std::string_view title) { return LockName(title); }

// The run's files are synced one after another here, as they always were.
bool SyncsWaitForADisk(const std::string&) { return false; }

std::unique_ptr<OutputSet> NativeBeginOutputSet(const std::string& folder,
                                                const std::string& title) {
  return std::make_unique<NativeOutputSet>(folder, title);
}

}  // namespace qsf::platform
