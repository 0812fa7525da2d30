// Test doubles of the two seams:
//   RecordingServices  records every message box, standard-output text and
//                      wait-cursor call in order;
//   FaultyFileSystem   serves another file system (the real one unless told
//                      otherwise) and fails file operations on request, so
//                      every error path can be reached;
//   TestPlatform       both, installed for its lifetime.
// MemoryFileSystem (memory_files.h) keeps files in memory.
#ifndef QSF_PLATFORM_TESTING_TEST_PLATFORM_H_
#define QSF_PLATFORM_TESTING_TEST_PLATFORM_H_

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/native_files.h"
#include "platform/user_services.h"

namespace qsf::platform {

// Records and shows nothing. Not installed by itself: the owner installs it
// (TestPlatform, the scripted GUI backend).
class RecordingServices : public UserServices {
 public:
  void ShowMessage(std::string_view text) override;
  void WriteStandardOutput(std::string_view text) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;

  // Everything shown so far, in order.
  std::vector<std::string> messages;
  std::string standardOutput;
  // "begin" / "end" per wait-cursor call, in order; waitDepth is the nesting.
  std::vector<std::string> waitCalls;
  int waitDepth = 0;
};

// Faults apply to files whose path contains `pathContains` ("" = every file).
// Counters are 1-based over the matching calls since the last Reset.
struct FileFaults {
  std::string pathContains;
  bool failOpen = false;          // every matching ReadWholeFile / OpenForWriting
  int failNthRead = 0;            // the Nth matching ReadWholeFile
  int failNthCreate = 0;          // the Nth matching OpenForWriting
  long long failAfterBytes = -1;  // a file's writes fail past this many bytes
                                  // (the bytes up to the limit are written)
  // A file that failed behaves like a real one that did: its temporary is
  // removed at once and it can no longer be committed.
  int failNthAppend = 0;    // the Nth matching Append
  bool failCommit = false;  // every matching Commit
  int failNthCommit = 0;    // the Nth matching Commit
  std::string reason = "No space left on device";
};

class FaultyFileSystem : public FileSystem {
 public:
  // `base` (not owned) serves the files; nullptr: the machine's own.
  explicit FaultyFileSystem(FileSystem* base = nullptr);

  IoStatus ReadWholeFile(const std::string& path, std::string* contents) override;
  IoStatus OpenForWriting(const std::string& path, std::unique_ptr<WritableFile>* file) override;
  std::unique_ptr<OutputSet> BeginOutputSet(const std::string& folder,
                                            const std::string& title) override {
    return Base().BeginOutputSet(folder, title);
  }
  IoStatus AppendToFile(const std::string& path, std::string_view bytes) override {
    return Base().AppendToFile(path, bytes);
  }

  FileFaults faults;
  // Matching calls seen (for sweeps: run once clean, then fail each in turn).
  int reads = 0, creates = 0, appends = 0, commits = 0;
  // Resets faults and counters.
  void ResetFaults();

 private:
  bool Matches(const std::string& path) const;
  FileSystem& Base() { return base_ != nullptr ? *base_ : NativeFileSystem(); }
  friend class FaultyWritableFile;
  FileSystem* base_;
};

class TestPlatform : public RecordingServices, public FaultyFileSystem {
 public:
  TestPlatform();
  ~TestPlatform() override;

 private:
  ScopedServices servicesInstalled_;
  ScopedFileSystem filesInstalled_;
};

}  // namespace qsf::platform

#endif  // QSF_PLATFORM_TESTING_TEST_PLATFORM_H_
