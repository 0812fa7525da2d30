// The file seam: how engine/, files/ and tools/ reach the file system.
//
// Every file is read whole, or written whole through a WritableFile that
// replaces its target only on Commit. The machine's own file system serves
// until something else is installed (tests: platform/testing/). This seam
// knows nothing of windows or message boxes; a GUI backend never implements
// it (see platform/user_services.h for what a person sees).
#ifndef QSF_PLATFORM_FILES_H_
#define QSF_PLATFORM_FILES_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qsf::platform {

// The outcome of one file operation: what failed, on which file, and the
// operating system's reason. Default-constructed means success.
struct IoStatus {
  enum class Code {
    kOk,
    kOpenFailed,      // could not open or create
    kNotRegularFile,  // target exists and is a folder, device, ...
    kReadFailed,
    kWriteFailed,  // short write, full disk, ...
    kCloseFailed,  // flush, sync, close or the final rename failed
    kOutOfMemory,
  };
  Code code = Code::kOk;
  std::string path;
  std::string reason;  // strerror text or similar; may be empty

  bool ok() const { return code == Code::kOk; }
  // One line for a person, e.g. "Cannot write /out/site.csv: No space left
  // on device".
  std::string Describe() const;

  static IoStatus Error(Code code, std::string path, std::string reason) {
    return IoStatus{code, std::move(path), std::move(reason)};
  }
};

// A file being written. Bytes go to a temporary file in the target's folder;
// Commit() flushes, syncs and closes it and only then renames it over the
// target, so a failure never leaves a partial file in place of a good one.
// Destroying an uncommitted file removes the temporary.
//
// One thread at a time per file; different files may be written from
// different threads at once. The caller owns the file.
class WritableFile {
 public:
  // Without a successful Commit: the temporary is removed and the target
  // is as it was.
  virtual ~WritableFile() = default;
  // Adds `bytes` (not kept after the call). After a failure every later
  // Append and Commit returns the same failure, and the temporary is
  // already gone: the target is untouched.
  virtual IoStatus Append(std::string_view bytes) = 0;
  // Every byte is appended: the system may begin writing them out now, so
  // that the Commit that follows waits less. Files written one after another
  // and then committed in turn reach the disk together, their syncs sharing
  // the system's work. Only a hint: it changes nothing the file holds, and a
  // failure of that writing is Commit's to report.
  virtual void StartWriteback() {}
  // Makes the bytes appended durable without putting the file in place, so
  // that several files can wait for the disk side by side (from threads of
  // their own) and then be committed in turn, each Commit no longer waiting.
  // Optional: Commit syncs what was not. A failure is the file's as a failed
  // Commit's would be: the temporary goes, and Commit returns the same.
  virtual IoStatus Sync() { return {}; }
  // Makes the bytes the target's, durably, then closes. Call once; a failure
  // leaves the target as it was (or, where the rename itself failed, as it
  // was too) and no temporary. Afterwards only destruction remains.
  virtual IoStatus Commit() = 0;
};

// The files of one run in one folder, written as a set: while it lives,
// other runs (in any process) writing a set of the same title into the same
// folder wait, so a run that succeeds has all its files in place as one
// set; and the folder is synced once, when the set ends, rather than after
// every file. Temporaries of earlier runs that were killed are removed when
// a set begins. Ending it is all there is to do with it.
//
// Owned by the caller, ended (destroyed) on the thread of its choice; sets
// of different folders or titles may live at once in one process.
class OutputSet {
 public:
  // Lets the next run in; syncs the folder when files were committed into it.
  virtual ~OutputSet() = default;
};

// The method names are chosen to collide with no platform macro (windows.h
// defines CreateFile and friends).
//
// Implementations are safe to call from several threads at once (the
// ensemble's sites and the Python package's workers read and write in
// parallel). A failure is a result, never an exception, save std::bad_alloc
// where a copy cannot be made.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens `path`, reads all of it into `contents` and closes it. On failure
  // `contents` is as it was. A pipe or FIFO is read to its end.
  virtual IoStatus ReadWholeFile(const std::string& path, std::string* contents) = 0;
  // Starts writing `path` (see WritableFile): on success `*file` owns a new
  // file, on failure it is left alone and nothing exists that did not.
  // Refuses a target that exists and is not a regular file.
  virtual IoStatus OpenForWriting(const std::string& path, std::unique_ptr<WritableFile>* file) = 0;
  // Opens `path`, hands its bytes to `take` in order, in pieces, and closes
  // it; stops early (still ok) when `take` returns false. For sources of
  // any size: the native file system reads a piece at a time, so memory
  // stays bounded. By default the file is read whole and handed on at once.
  virtual IoStatus ReadFileInPieces(const std::string& path,
                                    const std::function<bool(std::string_view)>& take);
  // Begins the output set of `title` in `folder`; nullptr where there is
  // nothing to hold. By default the machine's own: a file system that
  // hands its files on to the native one gets its locks with them.
  virtual std::unique_ptr<OutputSet> BeginOutputSet(const std::string& folder,
                                                    const std::string& title);
  // Opens `path` (made when missing), adds `bytes` at its end in one write
  // and closes it: a log that a killed run leaves with every row it wrote.
  // Not replaced whole, so not atomic: a failure may leave part of `bytes`.
  // Writers in several threads or processes never mix within one call's
  // bytes on a local file system. By default the machine's own.
  virtual IoStatus AppendToFile(const std::string& path, std::string_view bytes);
};

// The installed file system; the native one until something is installed.
FileSystem& Files();
// Installs `files` (not owned; it must outlive its installation) and returns
// the one it replaces; nullptr restores the native file system. Not to be
// called while another thread uses Files().
FileSystem* InstallFileSystem(FileSystem* files);

class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem* files) : previous_(InstallFileSystem(files)) {}
  ~ScopedFileSystem() { InstallFileSystem(previous_); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

// Path and text conventions of the machine the program was built for.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr std::string_view kLineEnd = "\n";
#endif

// True where the syncs of files in `folder` wait for a disk, so that files
// synced side by side (WritableFile::Sync from threads of their own) share
// the wait; false where a sync costs next to nothing (a file system in
// memory) or cannot be told.
bool SyncsWaitForADisk(const std::string& folder);

// Writes `contents` to `path` through Files().OpenForWriting, in pieces,
// then commits. Text-mode callers translate line ends before calling.
IoStatus WriteWholeFile(const std::string& path, std::string_view contents);

// Converts each "\n" to kLineEnd, as a text-mode write would.
std::string ToPlatformLineEnds(std::string_view text);

}  // namespace qsf::platform

#endif  // QSF_PLATFORM_FILES_H_
