// The one narrow seam between the program and the machine it runs on.
//
// engine/, files/ and ui/ reach a person (message boxes, the wait cursor,
// standard output) and the file system only through the `Platform`
// installed here. Backends: the console one (platform/console.h), the test
// double (platform/testing/test_platform.h), and the windowed ones added by
// the desktop programs. No code outside platform/ includes a backend header
// except the program entry points and tests.
#ifndef QSF_PLATFORM_PLATFORM_H_
#define QSF_PLATFORM_PLATFORM_H_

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
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual IoStatus Append(std::string_view bytes) = 0;
  virtual IoStatus Commit() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // --- Services that reach a person -------------------------------------
  // A modal message box with one OK button; returns when it is dismissed.
  virtual void ShowMessage(std::string_view text) = 0;
  // Standard output (the readers print one line there when a file cannot
  // be opened; a windowed program shows it nowhere).
  virtual void WriteStandardOutput(std::string_view text) = 0;
  // Busy indicator for the length of a run; calls nest.
  virtual void BeginWaitCursor() = 0;
  virtual void EndWaitCursor() = 0;

  // --- Files --------------------------------------------------------------
  // Opens `path`, reads all of it into `contents` and closes it.
  virtual IoStatus ReadFile(const std::string& path, std::string* contents) = 0;
  // Starts writing `path` (see WritableFile). Refuses a target that exists
  // and is not a regular file.
  virtual IoStatus CreateFile(const std::string& path, std::unique_ptr<WritableFile>* file) = 0;
};

// The installed backend. Programs install one at start-up; tests install the
// test double for their duration (ScopedPlatform). Until something is
// installed, the console backend serves.
Platform& Current();
// Installs `platform` (not owned) and returns the one it replaces; nullptr
// restores the console backend.
Platform* Install(Platform* platform);

class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform* platform) : previous_(Install(platform)) {}
  ~ScopedPlatform() { Install(previous_); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

// Path and text conventions of the machine the program was built for.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr std::string_view kLineEnd = "\n";
#endif

// Writes `contents` to `path` through Current().CreateFile, in pieces, then
// commits. Text-mode callers translate line ends before calling.
IoStatus WriteWholeFile(const std::string& path, std::string_view contents);

// Converts each "\n" to kLineEnd, as a text-mode write would.
std::string ToPlatformLineEnds(std::string_view text);

}  // namespace qsf::platform

#endif  // QSF_PLATFORM_PLATFORM_H_
