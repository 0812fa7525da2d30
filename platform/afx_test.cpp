// The framework stand-ins (message box, CStdioFile, exceptions) and the
// test double's fault switches that the writers' tests rely on.
#include "platform/afx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/memory_files.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/test_platform.h"

namespace qsf {
namespace {

using platform::FileFaults;
using platform::IoStatus;
using platform::TestPlatform;
using qsf::testing::Names;
using qsf::testing::ReadBytes;
using qsf::testing::TempFolder;
using qsf::testing::WriteBytes;
using Strings = std::vector<std::string>;

// Exceptions from the constructor pass through to the caller, which is what lets the failure tests
// wrap this call in EXPECT_THROW.
std::vector<std::string> ReadLines(const std::string& path) {
  CStdioFile file(path, CStdioFile::modeRead | CStdioFile::shareDenyWrite | CStdioFile::typeText);
  std::vector<std::string> lines;
  std::string line;
  while (file.ReadString(line)) lines.push_back(line);
  // Does nothing for a reader, whose out_ was never set.
  file.Close();
  return lines;
}

TEST(CStdioFileTest, ReadStringLineEnds) {
  TestPlatform platform;
  TempFolder dir;
  struct Case {
    std::string bytes;
    Strings lines;
  };
  // A line end closes a line and does not open another, so "a\n" is one line. In "\n\r\n\n" the
  // LFs at 0, 2 and 3 each end an empty line, the second after dropping the CR at 1. Only one CR
  // goes with an LF, so "a\r\r\n" keeps its first.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\r\nc", {"a", "b", "c"}},
      {"\n\r\n\n", {"", "", ""}},
      {"a\rb\n", {"a\rb"}},  // a lone CR is a byte of the line
      {"a\r", {"a\r"}},      // ... also at the very end
      {"a\r\r\n", {"a\r"}},
      {std::string(300, 'x') + "\r\ny", {std::string(300, 'x'), "y"}},
  };
  for (const Case& c : cases) {
    // PrintToString shows CR and LF as escapes, so a failing case can be told from its neighbours.
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    WriteBytes(dir / "in.txt", c.bytes);
    EXPECT_EQ(ReadLines(dir / "in.txt"), c.lines);
  }
}

TEST(CStdioFileTest, WrittenFileAppearsOnlyOnClose) {
  TestPlatform platform;
  TempFolder dir;
  std::string path = dir / "set.txt";
  {
    CStdioFile file(path, CStdioFile::modeCreate | CStdioFile::modeWrite | CStdioFile::typeText);
    file.WriteString("A:1\n");
    file.WriteString("B:2\n");
    // The appended bytes are still in the temporary, so nothing exists under the target's name
    // yet.
    EXPECT_EQ(ReadBytes(path), "<missing>");
    file.Close();
  }
  // The expected bytes take the same conversion as WriteString(), so the test also holds where a
  // line end is CR LF.
  const std::string written = platform::ToPlatformLineEnds("A:1\nB:2\n");
  EXPECT_EQ(ReadBytes(path), written);
  {
    CStdioFile file(path, CStdioFile::modeCreate | CStdioFile::modeWrite | CStdioFile::typeText);
    file.WriteString("lost\n");
  }  // never closed: discarded
  EXPECT_EQ(ReadBytes(path), written);
  // The listing shows that the discarded file left no temporary beside the target.
  EXPECT_EQ(Names(dir.path()), Strings{"set.txt"});
}

// Each failure throws a CFileException whose report is one box naming the
// file and the reason.
TEST(CStdioFileTest, FailuresThrowFileExceptions) {
  // Made before the table because the cases build their paths and messages from it.
  TempFolder dir;
  struct Case {
    std::string name;
    FileFaults faults;
    std::string target;
    IoStatus::Code code;
    std::string message;
  };
  FileFaults none;
  FileFaults full;
  // Less than the 4 bytes of "A:1\n", so the limit falls inside the first line and the failure
  // comes before Close().
  full.failAfterBytes = 3;
  FileFaults commit;
  commit.failCommit = true;
  const Case cases[] = {
      {"folder missing", none, dir / "no/set.txt", IoStatus::Code::kOpenFailed,
       "Cannot open " + dir / "no/set.txt" + ": No such file or directory"},
      {"target is a folder", none, dir.path(), IoStatus::Code::kNotRegularFile,
       "Not a regular file: " + dir.path() + ": Is a directory"},
      {"disk full", full, dir / "set.txt", IoStatus::Code::kWriteFailed,
       "Cannot write " + dir / "set.txt" + ": No space left on device"},
      {"close fails", commit, dir / "set.txt", IoStatus::Code::kCloseFailed,
       "Cannot finish writing " + dir / "set.txt" + ": No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new platform for each case starts with no recorded messages, so the check below sees this
    // case's box alone.
    TestPlatform platform;
    platform.faults = c.faults;
    // Puts an earlier good file in place, to show afterwards that the failed write did not touch
    // it.
    WriteBytes(dir / "set.txt", "good\n");
    try {
      // The cases fail at different steps: the first two in this constructor, the full disk in
      // WriteString(), the last in Close(). All of them therefore sit in one try block.
      CStdioFile file(c.target,
                      CStdioFile::modeCreate | CStdioFile::modeWrite | CStdioFile::typeText);
      file.WriteString("A:1\n");
      file.WriteString("B:2\n");
      file.Close();
      ADD_FAILURE() << "no exception";
    } catch (const CFileException& e) {
      EXPECT_EQ(e.status().code, c.code);
      e.ReportError();
    }
    // Exactly one box: throwing shows nothing by itself, and ReportError() adds the only message.
    EXPECT_EQ(platform.messages, Strings{c.message});
    EXPECT_EQ(ReadBytes(dir / "set.txt"), "good\n");
    EXPECT_EQ(Names(dir.path()), Strings{"set.txt"});
  }
}

TEST(CStdioFileTest, UnreadableFileThrows) {
  TestPlatform platform;
  TempFolder dir;
  WriteBytes(dir / "in.txt", "A:1\n");
  // The fault hits only the read it numbers. The missing file then fails for its own reason, and
  // the last call reads the same in.txt without trouble.
  platform.faults.failNthRead = 1;
  EXPECT_THROW(ReadLines(dir / "in.txt"), CFileException);
  EXPECT_THROW(ReadLines(dir / "missing.txt"), CFileException);
  EXPECT_EQ(ReadLines(dir / "in.txt"), Strings{"A:1"});
}

TEST(TestPlatformTest, RecordsBoxesInOrderAndRestoresThePreviousBackend) {
  // The addresses are kept so the end of the test can check that the very same objects are back,
  // not just equivalent ones.
  platform::UserServices* before = &platform::Services();
  platform::FileSystem* filesBefore = &platform::Files();
  {
    // The inner scope ends the platform's life before the last two checks, since its destruction
    // is what restores the previous backend.
    TestPlatform platform;
    EXPECT_EQ(&platform::Services(), &platform);
    EXPECT_EQ(&platform::Files(), &platform);
    EXPECT_EQ(AfxMessageBox("one"), IDOK);
    AfxMessageBox("two\n");
    platform::Services().WriteStandardOutput("out\n");
    // The extra parentheses are needed because the preprocessor would split the macro's arguments
    // at the comma inside the braces.
    EXPECT_EQ(platform.messages, (Strings{"one", "two\n"}));
    EXPECT_EQ(platform.standardOutput, "out\n");
  }
  EXPECT_EQ(&platform::Services(), before);
  EXPECT_EQ(&platform::Files(), filesBefore);
}

// The fault switches as the writers' tests use them, through the same
// WriteWholeFile the writers call (it appends in pieces of 64 KiB).
TEST(TestPlatformTest, FaultsFailOnlyMatchingFilesAndLeaveNoTemporary) {
  TempFolder dir;
  // Takes four appends: three pieces of 65536 bytes make 196608, and the last holds 3392. The
  // limit of 70000 bytes thus falls in the second piece.
  const std::string big(200000, 'b');
  struct Case {
    std::string name;
    FileFaults faults;
    IoStatus::Code code;
  };
  // Lets each row name only the switches it changes; the others keep their defaults.
  auto make = [](auto set) {
    FileFaults f;
    set(f);
    return f;
  };
  // Both open faults give kOpenFailed because WriteWholeFile() returns before its first append. A
  // limit of 0 bytes is a real limit, not "off".
  const Case cases[] = {
      {"clean", FileFaults{}, IoStatus::Code::kOk},
      {"open", make([](FileFaults& f) { f.failOpen = true; }), IoStatus::Code::kOpenFailed},
      {"first create", make([](FileFaults& f) { f.failNthCreate = 1; }),
       IoStatus::Code::kOpenFailed},
      {"after bytes", make([](FileFaults& f) { f.failAfterBytes = 70000; }),
       IoStatus::Code::kWriteFailed},
      {"at byte 0", make([](FileFaults& f) { f.failAfterBytes = 0; }),
       IoStatus::Code::kWriteFailed},
      {"second append", make([](FileFaults& f) { f.failNthAppend = 2; }),
       IoStatus::Code::kWriteFailed},
      {"commit", make([](FileFaults& f) { f.failCommit = true; }), IoStatus::Code::kCloseFailed},
      {"other file", make([](FileFaults& f) {
         // Does not occur in "x_hourly.csv", so failOpen has no effect and the write succeeds.
         f.pathContains = "daily";
         f.failOpen = true;
       }),
       IoStatus::Code::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPlatform platform;
    platform.faults = c.faults;
    WriteBytes(dir / "x_hourly.csv", "good\n");
    IoStatus status = platform::WriteWholeFile(dir / "x_hourly.csv", big);
    EXPECT_EQ(status.code, c.code) << status.Describe();
    // The target holds either all of the new bytes or all of the old ones, never a part.
    EXPECT_EQ(ReadBytes(dir / "x_hourly.csv"), status.ok() ? big : "good\n");
    EXPECT_EQ(Names(dir.path()), Strings{"x_hourly.csv"});
    // WriteWholeFile() reports through its status alone; showing a box is left to the caller.
    EXPECT_TRUE(platform.messages.empty());
  }
}

// The faults work over any file system: here files in memory, with the
// services left alone (a GUI backend installs only those).
TEST(TestPlatformTest, FaultsOverTheMemoryFileSystem) {
  platform::UserServices* services = &platform::Services();
  platform::MemoryFileSystem memory;
  platform::FaultyFileSystem files(&memory);
  // Declared last so that it is destroyed first: the previous file system is back before `files`
  // and `memory` go away.
  platform::ScopedFileSystem installed(&files);
  EXPECT_EQ(&platform::Services(), services);

  memory.files["site_daily.csv"] = "old\n";
  // Only the first commit fails, so the same write succeeds the second time with the switch left
  // as it is.
  files.faults.failNthCommit = 1;
  EXPECT_EQ(platform::WriteWholeFile("site_daily.csv", "new\n").code, IoStatus::Code::kCloseFailed);
  EXPECT_EQ(memory.files["site_daily.csv"], "old\n");
  EXPECT_TRUE(platform::WriteWholeFile("site_daily.csv", "new\n").ok());
  EXPECT_EQ(memory.files["site_daily.csv"], "new\n");

  std::string contents;
  EXPECT_EQ(platform::Files().ReadWholeFile("missing.csv", &contents).code,
            IoStatus::Code::kOpenFailed);
  files.faults.failNthRead = 3;  // the missing file was the first
  EXPECT_TRUE(platform::Files().ReadWholeFile("site_daily.csv", &contents).ok());
  EXPECT_EQ(platform::Files().ReadWholeFile("site_daily.csv", &contents).code,
            IoStatus::Code::kReadFailed);
  // Failed operations count too: the missing file, the good read and the faulted one make 3 reads,
  // and the failed and the good write make 2 commits.
  EXPECT_EQ(files.reads, 3);
  EXPECT_EQ(files.commits, 2);
}

}  // namespace
}  // namespace qsf
