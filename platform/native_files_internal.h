// What the machine's two file systems share. native_files.cpp defines the
// shared part; native_files_posix.cpp or native_files_win32.cpp (the build
// compiles one) the rest, and the parts declared here as per system.
#ifndef QSF_PLATFORM_NATIVE_FILES_INTERNAL_H_
#define QSF_PLATFORM_NATIVE_FILES_INTERNAL_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qsf::platform::native_detail {

std::string ErrnoText(int err);

// --- Temporaries, and the signals that end a run -----------------------------
// Every temporary this process has open sits in a slot, so that a
// terminating signal (or Ctrl+C and console close on Windows) removes it
// before the process ends. The name is copied into the slot: the handler
// never reads memory that another thread may be freeing. On POSIX systems a
// slot holds the folder's descriptor and the temporary's own short name (so
// the path's length never matters); on Windows no folder and the whole path.

// The slot that now names the temporary, or -1 when every slot is taken
// (the temporary is then removed on every other path, just not by a
// signal). Any thread.
int RegisterTemporary(int folder, const std::string& name);
void UnregisterTemporary(int slot);
// Removes every registered temporary; async-signal-safe. Once called, the
// process is ending: it first waits (briefly) for files being made and
// registered at that moment, and a thread that would begin one afterwards
// waits for the end instead, so no file is made after the removal.
void RemoveOpenTemporaries();
// Per system: removes one, async-signal-safe.
void RemoveTemporary(int folder, const char* name);
// Per system: sleeps a tenth of a millisecond or so, async-signal-safe.
void PauseBriefly();
// Per system: keeps the stop signals off the calling thread, saving its mask
// in `saved` (kStopMaskBytes), and puts the mask back. Where a stop is not a
// signal (Windows: its handler has a thread of its own), both do nothing.
inline constexpr size_t kStopMaskBytes = 128;
void HoldStops(unsigned char* saved);
void ReleaseStops(const unsigned char* saved);

// Held while a file the stop must remove is made and registered (a
// temporary, a lock file). The stop signals are kept off the thread
// meanwhile, so the stop's handler never runs on a thread it waits for and
// can wait for every such file to be registered, however long the machine
// keeps the thread from running.
class MakingRemovableFile {
 public:
  MakingRemovableFile();
  ~MakingRemovableFile();
  MakingRemovableFile(const MakingRemovableFile&) = delete;
  MakingRemovableFile& operator=(const MakingRemovableFile&) = delete;

 private:
  alignas(8) unsigned char savedMask_[kStopMaskBytes];
};

// --- Names ---------------------------------------------------------------------
std::uint64_t Mix(std::uint64_t x);
std::uint32_t Fnv1a(std::string_view text);
std::string Base36(std::uint64_t v, std::size_t width = 0);
std::string Hex(std::uint64_t v, int digits);
long ProcessId();  // per system
// A different value on every call, in every process.
std::uint64_t Unique();

// Says once per process that runs into `folder` are not kept apart.
void SayUnlockedOnce(const std::string& folder, const std::string& reason);

// Per system: opens `path` for reading; on failure returns -1 with the
// reason.
int OpenForReading(const std::string& path, std::string* reason);

// --- Files written whole --------------------------------------------------------
// A file is written into a temporary beside its target and renamed over it
// once whole; native_files.cpp holds the writable file, the systems the
// steps below.

// Per system: once per process, before the first temporary: the handlers
// of the stops that remove the open temporaries.
void InstallTemporaryCleanup();

// A temporary being written, and where it goes.
struct Temporary {
  int folder = -1;         // POSIX: the target's folder, owned here; Windows: -1
  std::string name;        // POSIX: its name in `folder`; Windows: its whole path
  std::string targetName;  // the target's name in its folder
  int fd = -1;             // open for writing, or -1 once closed
  int slot = -1;           // in the stop's table (RegisterTemporary), or -1
  bool synced = false;     // its bytes durable (SyncTemporary)
};

// Per system: makes and registers a new temporary beside `path`; one that
// replaces the file `replaced` describes takes on its permission bits (and
// its group where it may). On failure false with the reason, and nothing
// left to undo.
bool MakeTemporaryBeside(const std::string& path, const struct stat* replaced, Temporary* temp,
                         std::string* reason);

// Per system: begins writing out the bytes written to `fd` without waiting
// for them (a later sync finds less to do); where the system has no such
// call, nothing.
void StartWriteback(int fd);

// Per system: the temporary's bytes durable. On failure false with the
// reason.
bool SyncTemporary(Temporary* temp, std::string* reason);

// Per system: the temporary's bytes durable (unless synced already), then
// the temporary at its target's name, `temp->fd` closed (-1 once it is). On
// failure false with the reason, the temporary still there to be removed.
bool PutInPlace(Temporary* temp, const std::string& target, std::string* reason);

}  // namespace qsf::platform::native_detail

#endif  // QSF_PLATFORM_NATIVE_FILES_INTERNAL_H_
