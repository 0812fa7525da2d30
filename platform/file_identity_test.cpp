// Two paths name one file when the system says so, whatever their spelling.
#include "platform/file_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/testing/temp_folder.h"

namespace qsf::platform {
namespace {

namespace fs = std::filesystem;
using qsf::testing::TempFolder;
using qsf::testing::WriteBytes;

// Runs the test inside a folder, for the relative spellings.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) : before_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~InFolder() { fs::current_path(before_); }

 private:
  fs::path before_;
};

// A tree:  root/x/a  root/x/b  root/x/sub/  and, where the system allows,
// root/x/hard (a hard link of a), root/x/ln -> a, root/lx -> x (a folder
// link), root/x/dangling -> later (nothing yet).
class FileIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "x/sub");
    WriteBytes(root_ / "x/a", "a");
    WriteBytes(root_ / "x/b", "b");
    std::error_code ec;
    fs::create_hard_link(root_ / "x/a", root_ / "x/hard", ec);
    hardLinks_ = !ec;
#ifndef _WIN32
    fs::create_symlink("a", root_ / "x/ln");
    fs::create_directory_symlink("x", root_ / "lx");
    fs::create_symlink("later", root_ / "x/dangling");
    fs::create_symlink("loop2", root_ / "x/loop1");
    fs::create_symlink("loop1", root_ / "x/loop2");
#endif
  }

  // Every pair in `group` is the same file; no member is the same as `other`.
  void ExpectOneFile(const std::vector<std::string>& group, const std::string& other) {
    for (const std::string& a : group) {
      EXPECT_TRUE(IdentifyFile(a).has_value()) << a;
      EXPECT_FALSE(SameFile(a, other)) << a << " vs " << other;
      EXPECT_FALSE(SameFile(other, a)) << other << " vs " << a;
      for (const std::string& b : group) EXPECT_TRUE(SameFile(a, b)) << a << " vs " << b;
    }
  }

  TempFolder root_;
  bool hardLinks_ = false;
};

TEST_F(FileIdentityTest, EverySpellingOfAnExistingFileIsOneFile) {
  const std::string abs = root_ / "x/a";
  InFolder in(root_ / "x");
  std::vector<std::string> group = {"a", "./a", abs, "../x/a", "sub/../a", ".//a"};
  if (hardLinks_) group.push_back("hard");
#ifndef _WIN32
  group.push_back("ln");       // a symlink to it
  group.push_back("../lx/a");  // through a symlinked folder
  group.push_back(root_ / "lx/ln");
#else
  group.push_back("..\\x\\a");
  group.push_back("A");  // names ignore case
#endif
  ExpectOneFile(group, "b");
  EXPECT_FALSE(SameFile("a", "sub"));
  EXPECT_FALSE(SameFile("a", "."));
}

TEST_F(FileIdentityTest, FoldersHaveOneIdentityWhateverTheSpelling) {
  InFolder in(root_ / "x");
  std::vector<std::string> group = {".", "./", root_ / "x", root_ / "x/", "../x", "sub/.."};
#ifndef _WIN32
  group.push_back("../lx");
  group.push_back("../lx/");
#endif
  ExpectOneFile(group, "sub");
}

TEST_F(FileIdentityTest, AFileNotYetMadeIsItsFolderAndName) {
  const std::string abs = root_ / "x/new.csv";
  InFolder in(root_ / "x");
  std::vector<std::string> group = {"new.csv", "./new.csv", abs, "../x/new.csv", "sub/../new.csv"};
#ifndef _WIN32
  group.push_back("../lx/new.csv");
#else
  group.push_back("NEW.csv");
#endif
  ExpectOneFile(group, "new2.csv");
  EXPECT_FALSE(SameFile("new.csv", "sub/new.csv"));
  const std::optional<FileId> id = IdentifyFile("new.csv");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->name, "new.csv");
  EXPECT_EQ(*IdentifyFile("."), (FileId{id->device, id->inode, {}}));

  // Folders that are missing too: the nearest folder that exists, and the rest.
  ExpectOneFile({"m/n", "./m/./n", "m//n/", root_ / "x/m/n"}, "m/o");
  EXPECT_EQ(IdentifyFile("m/n")->name, "m/n");
#ifndef _WIN32
  // ".." under a missing folder is nothing the system can find.
  EXPECT_FALSE(IdentifyFile("m/../a").has_value());
#else
  // Windows takes ".." off by the spelling before it looks.
  EXPECT_TRUE(SameFile("m/../a", "a"));
#endif
}

TEST_F(FileIdentityTest, AMissingFolderIsOneNameWithOrWithoutATrailingSlash) {
  // "out/a" and "out/a/" for a folder that does not exist yet are one name.
  InFolder in(root_ / "x");
  ExpectOneFile({"out/a", "out/a/", "./out/a", root_ / "x/out/a"}, "out/b");
}

#ifndef _WIN32
TEST_F(FileIdentityTest, SymlinksResolveBothWaysEvenToNothingYet) {
  InFolder in(root_ / "x");
  // A dangling link names the file that writing through it would make.
  ExpectOneFile({"dangling", "later", root_ / "lx/later"}, "a");
  EXPECT_TRUE(SameFile("ln", "a"));
  EXPECT_TRUE(SameFile("a", "ln"));
  EXPECT_FALSE(IdentifyFile("loop1").has_value());
  EXPECT_FALSE(SameFile("loop1", "loop2"));
}
#endif

TEST(FileIdentity, WhatCannotBeToldIsNeverTheSame) {
  EXPECT_FALSE(IdentifyFile("").has_value());
  EXPECT_FALSE(SameFile("", ""));
}

}  // namespace
}  // namespace qsf::platform
