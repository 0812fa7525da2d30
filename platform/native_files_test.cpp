// The real file layer: whole-file reads, and writes that replace a file only
// when the new one is complete.
#include "platform/native_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <windows.h>
#endif
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <memory>
#include <string>
#include <vector>

#include "platform/testing/temp_folder.h"

namespace qsf::platform {
namespace {

using qsf::testing::Names;
using qsf::testing::ReadBytes;
using qsf::testing::TempFolder;
using qsf::testing::WriteBytes;
using Strings = std::vector<std::string>;

IoStatus WriteNative(const std::string& path, const std::vector<std::string>& pieces) {
  std::unique_ptr<WritableFile> file;
  IoStatus status = NativeOpenForWriting(path, &file);
  if (!status.ok()) return status;
  for (const std::string& piece : pieces) {
    status = file->Append(piece);
    if (!status.ok()) return status;
  }
  // As a run's files go: the bytes started on their way before the commit.
  file->StartWriteback();
  return file->Commit();
}

// A path the system takes can be written, committed and read back.
void ExpectWritesAndReadsBack(const std::string& path) {
  const IoStatus status = WriteNative(path, {"bytes"});
  ASSERT_TRUE(status.ok()) << status.Describe();
  std::string read;
  ASSERT_TRUE(NativeReadWholeFile(path, &read).ok());
  EXPECT_EQ(read, "bytes");
}

TEST(NativeFilesTest, WritesReplacesAndReadsBackExactBytes) {
  TempFolder dir;
  std::string path = dir / "out.csv";
  WriteBytes(path, std::string(10000, 'o'));  // longer than the new text
  std::string bytes = std::string("a\r\nb\n\0c", 7) + std::string(70000, 'z');
  ASSERT_TRUE(WriteNative(path, {bytes.substr(0, 3), bytes.substr(3)}).ok());
  EXPECT_EQ(ReadBytes(path), bytes);
  EXPECT_EQ(Names(dir.path()), Strings{"out.csv"});

  std::string read;
  ASSERT_TRUE(NativeReadWholeFile(path, &read).ok());
  EXPECT_EQ(read, bytes);
}

TEST(NativeFilesTest, NewFileGetsTheUsualModeUnderTheUmask) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no POSIX permission bits";
#endif
  TempFolder dir;
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    mode_t previous = ::umask(mask);
    std::string path = dir / ("mode" + std::to_string(mask));
    IoStatus status = WriteNative(path, {"x"});
    ::umask(previous);
    ASSERT_TRUE(status.ok()) << status.Describe();
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "umask " << std::oct << mask;
  }
}

#ifndef _WIN32
// A replaced file keeps its permission bits; the temporary's own (from the
// umask) would otherwise open a private file to everyone.
TEST(NativeFilesTest, ReplacedFileKeepsItsMode) {
  TempFolder dir;
  for (mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}, mode_t{0755}}) {
    const std::string path = dir / ("old" + std::to_string(mode));
    WriteBytes(path, "old\n");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    const mode_t previous = ::umask(022);
    IoStatus status = WriteNative(path, {"new\n"});
    ::umask(previous);
    ASSERT_TRUE(status.ok()) << status.Describe();
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(ReadBytes(path), "new\n");
  }
}

// The temporary has a short name of its own, so any name and any path the
// system takes for the target works: a 255-byte name, a 4,090-byte path.
TEST(NativeFilesTest, LongNamesAndPaths) {
  TempFolder dir;
  const std::string longName = std::string(255 - 15, 'n') + "_qsf.daily.csv";
  ASSERT_EQ(longName.size(), 254u);
  std::string deep = dir.path();
  while (deep.size() + 1 + 200 + 1 + 12 < 4090) {
    deep += "/" + std::string(200, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0777), 0) << deep.size();
  }
  deep += "/" + std::string(4090 - deep.size() - 14, 'e');
  ASSERT_EQ(::mkdir(deep.c_str(), 0777), 0);
  const std::string deepFile = deep + "/.qsf.set.txt";
  ASSERT_EQ(deepFile.size(), 4090u);
  for (const std::string& path : {dir / longName, deepFile}) {
    SCOPED_TRACE(path.size());
    ExpectWritesAndReadsBack(path);
  }
}

// A set holds a kernel lock per folder and title: a second set of the same
// title waits for the first to end, another title does not; nothing stays
// in the folder after it. It also removes the temporaries of processes that
// are gone, and only those.
TEST(NativeFilesTest, OutputSetLocksAndSweeps) {
  TempFolder dir;
  std::string tempName;
  {
    std::unique_ptr<WritableFile> file;
    ASSERT_TRUE(NativeOpenForWriting(dir / "site.csv", &file).ok());
    tempName = Names(dir.path()).at(0);
  }
  ASSERT_TRUE(tempName.starts_with(".qsf-")) << tempName;
  EXPECT_LE(tempName.size(), 40u);
  const std::string host = tempName.substr(5, 8);
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);  // a process id that is surely gone
  const std::string stale = ".qsf-" + host + "-" + std::to_string(child) + "-abc123.tmp";
  const std::string running = ".qsf-" + host + "-" + std::to_string(::getpid()) + "-abc123.tmp";
  const std::string foreign = ".qsf-" + host + "-" + std::to_string(child) + "-abc123.tmp.keep";
  for (const std::string& name : {stale, running, foreign}) WriteBytes(dir / name, "x");

  std::unique_ptr<OutputSet> first = NativeBeginOutputSet(dir.path(), "site");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Names(dir.path()).size(), 3u);  // the stale one gone, the lock file there
  EXPECT_FALSE(std::filesystem::exists(dir / stale));
  std::atomic<bool> secondHeld{false};
  std::thread second([&] {
    std::unique_ptr<OutputSet> again = NativeBeginOutputSet(dir.path(), "site");
    secondHeld = true;
  });
  std::unique_ptr<OutputSet> other = NativeBeginOutputSet(dir.path(), "other site");
  ASSERT_NE(other, nullptr);  // another title: no wait
  other.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(secondHeld);
  first.reset();
  second.join();
  EXPECT_TRUE(secondHeld);
  EXPECT_EQ(Names(dir.path()), (Strings{running, foreign}));
}
#endif

#ifdef _WIN32
// A target another program holds open without letting it be replaced: the
// commit fails and says why, the temporary goes, the file stays as it was.
TEST(NativeFilesTest, TargetInUseByAnotherProgram) {
  TempFolder dir;
  const std::string path = dir / "out.csv";
  WriteBytes(path, "good\n");
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(NativeOpenForWriting(path, &file).ok());
  ASSERT_TRUE(file->Append("new\n").ok());
  const IoStatus status = file->Commit();
  CloseHandle(held);
  EXPECT_EQ(status.code, IoStatus::Code::kCloseFailed);
  EXPECT_NE(status.reason.find("cannot replace the file: "), std::string::npos) << status.reason;
  EXPECT_EQ(ReadBytes(path), "good\n");
  EXPECT_EQ(Names(dir.path()), Strings{"out.csv"});
}

// A set holds a lock per folder and title (a second set of the same title
// waits, another title does not), leaves nothing behind, and removes the
// temporaries no program holds open.
TEST(NativeFilesTest, OutputSetLocksAndSweeps) {
  TempFolder dir;
  WriteBytes(dir / "~qzz_ab", "left by a killed run");
  HANDLE open = CreateFileA((dir / "~qzy_ab").c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  WriteBytes(dir / "~qnot_ours.txt", "x");
  std::unique_ptr<OutputSet> first = NativeBeginOutputSet(dir.path(), "site");
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir / "~qzz_ab"));
  EXPECT_TRUE(std::filesystem::exists(dir / "~qzy_ab"));
  std::atomic<bool> secondHeld{false};
  std::thread second([&] {
    std::unique_ptr<OutputSet> again = NativeBeginOutputSet(dir.path(), "site");
    secondHeld = true;
  });
  NativeBeginOutputSet(dir.path(), "other site").reset();  // another title: no wait
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(secondHeld);
  first.reset();
  second.join();
  EXPECT_TRUE(secondHeld);
  CloseHandle(open);
  EXPECT_EQ(Names(dir.path()), (Strings{"~qnot_ours.txt", "~qzy_ab"}));
}

// The temporary's name is no longer than the shortest name a run writes, so
// a target whose path just fits the 259 characters of a Windows path works.
TEST(NativeFilesTest, PathsAtTheWindowsLimit) {
  TempFolder dir;
  const std::string folder = dir.path() + "\\" + std::string(246 - dir.path().size() - 1, 'd');
  ASSERT_EQ(folder.size(), 246u);
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  const std::string longName = dir.path() + "\\" + std::string(259 - dir.path().size() - 1, 'n');
  for (const std::string& path : {folder + "\\.qsf.set.txt", longName}) {
    SCOPED_TRACE(path.size());
    ASSERT_EQ(path.size(), 259u);
    ExpectWritesAndReadsBack(path);
  }
}
#endif

TEST(NativeFilesTest, UncommittedFileLeavesTargetAndNoTemporary) {
  TempFolder dir;
  std::string path = dir / "out.csv";
  WriteBytes(path, "good\n");
  {
    std::unique_ptr<WritableFile> file;
    ASSERT_TRUE(NativeOpenForWriting(path, &file).ok());
    ASSERT_TRUE(file->Append("partial").ok());
    EXPECT_EQ(Names(dir.path()).size(), 2u);  // the temporary sits beside it
  }
  EXPECT_EQ(ReadBytes(path), "good\n");
  EXPECT_EQ(Names(dir.path()), Strings{"out.csv"});
}

// Files synced side by side and then committed in turn: a synced file is
// still only a temporary until its Commit, and one dropped after its sync
// leaves its target as it was and nothing behind.
TEST(NativeFilesTest, FilesSyncedSideBySideReplaceTheirTargetsOnlyOnCommit) {
  TempFolder dir;
  const Strings names = {"a.csv", "b.csv", "c.csv"};
  std::vector<std::unique_ptr<WritableFile>> files(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    WriteBytes(dir / names[i], "old " + names[i]);
    ASSERT_TRUE(NativeOpenForWriting(dir / names[i], &files[i]).ok());
    ASSERT_TRUE(files[i]->Append(std::string(70000, 'x') + names[i]).ok());
    files[i]->StartWriteback();
  }
  std::vector<std::thread> syncs;
  for (auto& file : files) syncs.emplace_back([&file] { EXPECT_TRUE(file->Sync().ok()); });
  for (std::thread& sync : syncs) sync.join();
  EXPECT_EQ(ReadBytes(dir / "a.csv"), "old a.csv");
  EXPECT_EQ(Names(dir.path()).size(), 6u);  // each temporary beside its target
  ASSERT_TRUE(files[0]->Commit().ok());
  files[1].reset();
  ASSERT_TRUE(files[2]->Commit().ok());
  EXPECT_EQ(ReadBytes(dir / "a.csv"), std::string(70000, 'x') + "a.csv");
  EXPECT_EQ(ReadBytes(dir / "b.csv"), "old b.csv");
  EXPECT_EQ(ReadBytes(dir / "c.csv"), std::string(70000, 'x') + "c.csv");
  EXPECT_EQ(Names(dir.path()), names);
}

TEST(NativeFilesTest, TwoWritersOfOneTargetUseSeparateTemporaries) {
  TempFolder dir;
  std::string path = dir / "out.csv";
  std::unique_ptr<WritableFile> first, second;
  ASSERT_TRUE(NativeOpenForWriting(path, &first).ok());
  ASSERT_TRUE(NativeOpenForWriting(path, &second).ok());
  ASSERT_TRUE(first->Append("first").ok());
  ASSERT_TRUE(second->Append("second").ok());
  ASSERT_TRUE(first->Commit().ok());
  EXPECT_EQ(ReadBytes(path), "first");
  ASSERT_TRUE(second->Commit().ok());
  EXPECT_EQ(ReadBytes(path), "second");
  EXPECT_EQ(Names(dir.path()), Strings{"out.csv"});
}

TEST(NativeFilesTest, RefusesTargetsThatCannotBeReplacedSafely) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs in the file system, and its reasons are worded otherwise";
#endif
  TempFolder dir;
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0777), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
  struct Case {
    std::string name;
    IoStatus::Code code;
    std::string reason;
  };
  const Case cases[] = {
      {"folder", IoStatus::Code::kNotRegularFile, "Is a directory"},
      {"fifo", IoStatus::Code::kNotRegularFile, "not a regular file"},
      {"missing/out.csv", IoStatus::Code::kOpenFailed, "No such file or directory"},
      {"fifo/out.csv", IoStatus::Code::kOpenFailed, "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<WritableFile> file;
    IoStatus status = NativeOpenForWriting(dir / c.name, &file);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.path, dir / c.name);
    EXPECT_EQ(status.reason, c.reason);
    EXPECT_EQ(file, nullptr);
  }
  EXPECT_EQ(Names(dir.path()), (Strings{"fifo", "folder"}));
}

TEST(NativeFilesTest, FailedRenameRemovesTemporaryAtOnce) {
  TempFolder dir;
  std::string path = dir / "out.csv";
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(NativeOpenForWriting(path, &file).ok());
  ASSERT_TRUE(file->Append("data").ok());
  // The target turns into a folder before the commit: rename must fail.
  ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
  IoStatus status = file->Commit();
  EXPECT_EQ(status.code, IoStatus::Code::kCloseFailed);
  EXPECT_EQ(status.path, path);
  EXPECT_EQ(Names(dir.path()), Strings{"out.csv"});  // while `file` still lives
  EXPECT_FALSE(file->Commit().ok());
}

TEST(NativeFilesTest, FullDiskFailsTheWriteAndKeepsTheGoodFile) {
  TempFolder dir;
  std::string disk = dir / "disk";
  ASSERT_EQ(::mkdir(disk.c_str(), 0777), 0);
  qsf::testing::ScopedTmpfs tmpfs(disk, 64);
  if (!tmpfs.mounted()) GTEST_SKIP() << "no small file system here: " << tmpfs.why();
  std::string path = disk + "/out.csv";
  WriteBytes(path, "good\n");
  qsf::testing::FillUp(disk, "filler");
  // A file system in memory: its syncs are not worth threads of their own.
  EXPECT_FALSE(SyncsWaitForADisk(disk));

  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(NativeOpenForWriting(path, &file).ok());
  IoStatus status = file->Append(std::string(100000, 'n'));
  EXPECT_EQ(status.code, IoStatus::Code::kWriteFailed);
  EXPECT_EQ(status.reason, "No space left on device");
  EXPECT_EQ(Names(disk), (Strings{"filler", "out.csv"}));
  // A failed file stays failed: it can never be committed over the target.
  file->StartWriteback();
  EXPECT_EQ(file->Sync().code, IoStatus::Code::kWriteFailed);
  EXPECT_EQ(file->Commit().code, IoStatus::Code::kWriteFailed);
  EXPECT_EQ(ReadBytes(path), "good\n");
}

TEST(NativeFilesTest, ReadFailures) {
  TempFolder dir;
  std::string contents = "unchanged";
  IoStatus missing = NativeReadWholeFile(dir / "missing.csv", &contents);
  EXPECT_EQ(missing.code, IoStatus::Code::kOpenFailed);
  EXPECT_EQ(missing.reason, "No such file or directory");
  IoStatus folder = NativeReadWholeFile(dir.path(), &contents);
  EXPECT_EQ(folder.code, IoStatus::Code::kOpenFailed);
  EXPECT_EQ(folder.reason, "Is a directory");
  EXPECT_EQ(contents, "unchanged");
}

#ifndef _WIN32
// A FIFO without a writer is an open failure after a short wait, not a hang;
// one with a writer reads like a file, however late the writer starts.
TEST(NativeFilesTest, FifoWithAndWithoutWriter) {
  TempFolder dir;
  const std::string fifo = dir / "in.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string contents = "unchanged";
  const auto start = std::chrono::steady_clock::now();
  IoStatus nobody = NativeReadWholeFile(fifo, &contents);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(nobody.code, IoStatus::Code::kOpenFailed);
  EXPECT_NE(nobody.reason.find("no program is writing into this pipe"), std::string::npos);
  EXPECT_EQ(contents, "unchanged");

  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a slow producer
    std::string data = "Date,G\n--,W m-2\n" + std::string(200000, 'x');
    for (std::string_view rest = data; !rest.empty();) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fd);
  });
  IoStatus piped = NativeReadWholeFile(fifo, &contents);
  writer.join();
  EXPECT_TRUE(piped.ok()) << piped.Describe();
  EXPECT_EQ(contents.size(), 16u + 200000u);
}
#endif

}  // namespace
}  // namespace qsf::platform
