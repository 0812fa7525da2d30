// The test double of the platform: records every message box, standard-output
// text and wait-cursor call in order, serves the real file system, and fails
// file operations on request so every error path can be reached.
#ifndef QSF_PLATFORM_TESTING_TEST_PLATFORM_H_
#define QSF_PLATFORM_TESTING_TEST_PLATFORM_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace qsf::platform {

// Faults apply to files whose path contains `pathContains` ("" = every file).
// Counters are 1-based over the matching calls since the last Reset.
struct FileFaults {
  std::string pathContains;
  bool failOpen = false;          // every matching ReadFile / CreateFile
  int failNthRead = 0;            // the Nth matching ReadFile
  int failNthCreate = 0;          // the Nth matching CreateFile
  long long failAfterBytes = -1;  // a file's writes fail past this many bytes
                                  // (the bytes up to the limit are written)
  // A file that failed behaves like a real one that did: its temporary is
  // removed at once and it can no longer be committed.
  int failNthAppend = 0;    // the Nth matching Append
  bool failCommit = false;  // every matching Commit
  int failNthCommit = 0;    // the Nth matching Commit
  std::string reason = "No space left on device";
};

class TestPlatform : public Platform {
 public:
  TestPlatform();
  ~TestPlatform() override;

  void ShowMessage(std::string_view text) override;
  void WriteStandardOutput(std::string_view text) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  IoStatus ReadFile(const std::string& path, std::string* contents) override;
  IoStatus CreateFile(const std::string& path, std::unique_ptr<WritableFile>* file) override;

  // Everything shown so far, in order.
  std::vector<std::string> messages;
  std::string standardOutput;
  // "begin" / "end" per wait-cursor call, in order; waitDepth is the nesting.
  std::vector<std::string> waitCalls;
  int waitDepth = 0;

  FileFaults faults;
  // Matching calls seen (for sweeps: run once clean, then fail each in turn).
  int reads = 0, creates = 0, appends = 0, commits = 0;
  // Resets faults and counters, not the records.
  void ResetFaults();

 private:
  bool Matches(const std::string& path) const;
  friend class FaultyWritableFile;
  ScopedPlatform installed_;
};

}  // namespace qsf::platform

#endif  // QSF_PLATFORM_TESTING_TEST_PLATFORM_H_
