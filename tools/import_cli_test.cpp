// qsf-import (and qsf-fit's outputs) run as a user runs them: what reaches
// the files and standard error for the sources people have.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/temp_folder.h"

namespace qsf {
namespace {

namespace fs = std::filesystem;

using qsf::testing::ReadBytes;
using qsf::testing::WriteBytes;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

class ImportCliTest : public ::testing::Test {
 protected:
  // Runs `program` in `cwd` (relative to the test's folder); "$PWD" in an
  // argument is that folder's absolute path.
  Outcome Run(const std::string& program, std::vector<std::string> args,
              const std::string& cwd = ".") {
    const fs::path where = fs::weakly_canonical(dir_ / cwd);
    std::string command = "cd " + Quote(where.string()) + " && " + Quote(program);
    for (std::string& a : args) {
      if (const size_t p = a.find("$PWD"); p != std::string::npos) a.replace(p, 4, where.string());
      command += " " + Quote(a);
    }
    command += " </dev/null >" + Quote((dir_ / "stdout.txt").string()) + " 2>" +
               Quote((dir_ / "stderr.txt").string());
    const int raw = std::system(command.c_str());
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = ReadBytes(dir_ / "stdout.txt");
    o.err = ReadBytes(dir_ / "stderr.txt");
    return o;
  }
  Outcome Import(const std::vector<std::string>& args, const std::string& cwd = ".") {
    return Run(QSF_IMPORT_PROGRAM, args, cwd);
  }

  testing::TempFolder folder_;
  const fs::path dir_ = folder_.path();
};

const std::string kNetwork =
    "TIMESTAMP_START,TIMESTAMP_END,NETRAD,G\n201001010000,201001010030,1.5,2\n"
    "201001010030,201001010100,2.5,3\n";

// No spelling of a file the run reads lets the run write over it: not the
// output, not --settings, not --provenance, and not one output over another.
TEST_F(ImportCliTest, NeverWritesOverAFileOfTheSameRun) {
  fs::create_directories(dir_ / "x");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string cwd, err;
  } cases[] = {
      {"dot slash", {"a.csv", "./a.csv"}, ".", "OUTPUT_FILE './a.csv' and SOURCE_FILE 'a.csv'"},
      {"absolute", {"a.csv", "$PWD/a.csv"}, ".", "and SOURCE_FILE 'a.csv' are one file"},
      {"up and back down", {"a.csv", "../x/a.csv"}, "x", "OUTPUT_FILE '../x/a.csv' and"},
      {"output a symlink to the source", {"a.csv", "link.csv"}, ".", "OUTPUT_FILE 'link.csv'"},
      {"source through a symlink",
       {"link.csv", "a.csv"},
       ".",
       "OUTPUT_FILE 'a.csv' and SOURCE_FILE 'link.csv'"},
      {"hard link", {"a.csv", "hard.csv"}, ".", "OUTPUT_FILE 'hard.csv' and SOURCE_FILE"},
      {"settings over the source",
       {"--settings", "a.csv", "a.csv", "o.csv"},
       ".",
       "--settings 'a.csv' and SOURCE_FILE 'a.csv' are one file"},
      {"settings over the output",
       {"--settings", "./o.csv", "a.csv", "o.csv"},
       ".",
       "--settings './o.csv' and OUTPUT_FILE 'o.csv' are one file"},
      {"settings over settings-from",
       {"--settings", "s.txt", "--settings-from", "$PWD/s.txt", "a.csv", "o.csv"},
       ".",
       "--settings 's.txt' and --settings-from"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"a.csv", "x/a.csv", "s.txt", "o.csv"})
      WriteBytes(dir_ / name, kNetwork);
    fs::remove(dir_ / "link.csv");
    fs::remove(dir_ / "hard.csv");
    fs::create_symlink("a.csv", dir_ / "link.csv");
    fs::create_hard_link(dir_ / "a.csv", dir_ / "hard.csv");
    const Outcome o = Import(c.args, c.cwd);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    EXPECT_TRUE(o.err.ends_with(" are one file: nothing was written\n")) << o.err;
    for (const char* name : {"a.csv", "x/a.csv", "s.txt", "o.csv"}) {
      EXPECT_EQ(ReadBytes(dir_ / name), kNetwork) << name;
    }
  }
  // Distinct files still import.
  WriteBytes(dir_ / "a.csv", kNetwork);
  EXPECT_EQ(Import({"--quiet", "a.csv", "x/a.csv"}).status, 0);
}

TEST_F(ImportCliTest, FitNeverDrawsOverItsInputs) {
  WriteBytes(dir_ / "m.csv", "Date,Q,G\n--,W m-2,W m-2\n");
  WriteBytes(dir_ / "r.csv", "r\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--compare", "r.csv", "--plot", "./r.csv", "m.csv"},
           {"--compare", "r.csv", "--plot", "$PWD/m.csv", "m.csv"}}) {
    const Outcome o = Run(QSF_FIT_PROGRAM, args);
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(o.err.starts_with("qsf-fit: --plot '")) << o.err;
    EXPECT_TRUE(o.err.ends_with("are one file: nothing was written\n")) << o.err;
  }
  EXPECT_EQ(ReadBytes(dir_ / "m.csv"), "Date,Q,G\n--,W m-2,W m-2\n");
  EXPECT_EQ(ReadBytes(dir_ / "r.csv"), "r\n");
}

}  // namespace
}  // namespace qsf
