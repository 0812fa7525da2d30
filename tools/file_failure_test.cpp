#include "tools/file_failure.h"

#include <gtest/gtest.h>

#include "files/result_files.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/test_platform.h"

namespace qsf {
namespace {

// The recorder keeps the failure that ended an operation, whichever call it
// was: the open, an append or the commit (a full disk shows at any of them).
TEST(FileFailure, NamesTheFileAndTheSystemsReason) {
  platform::TestPlatform test;
  FileFailureRecorder recorder;
  auto write = [&](const std::string& path) {
    std::unique_ptr<platform::WritableFile> file;
    platform::IoStatus s = recorder.NoteCreate(test.OpenForWriting(path, &file), &file);
    if (s.ok()) s = file->Append(std::string(100, 'x'));
    if (s.ok()) s = file->Commit();
    return s;
  };
  qsf::testing::TempFolder dir;
  const std::string target = dir / ("site" + std::string(kDailyFileSuffix));

  EXPECT_TRUE(write(target).ok());
  EXPECT_EQ(recorder.Last(), "");

  test.faults.failAfterBytes = 10;
  EXPECT_FALSE(write(target).ok());
  EXPECT_EQ(recorder.Last(), "cannot write " + target + ": No space left on device");

  test.ResetFaults();
  recorder.Clear();
  test.faults.failCommit = true;
  test.faults.reason = "Input/output error";
  EXPECT_FALSE(write(target).ok());
  EXPECT_EQ(recorder.Last(), "cannot finish writing " + target + ": Input/output error");

  test.ResetFaults();
  const std::string missing = dir / "no/x.csv";
  EXPECT_FALSE(write(missing).ok());
  EXPECT_EQ(recorder.Last(), "cannot write " + missing + ": No such file or directory");

  std::string bytes;
  recorder.NoteRead(test.ReadWholeFile(missing, &bytes));
  EXPECT_EQ(recorder.Last(), "cannot read " + missing + ": No such file or directory");
}

}  // namespace
}  // namespace qsf
