// qsf-batch (and, for running out of memory, qsf-import and qsf-fit) run as
// a user runs them: no output argument may name a file the run reads or
// writes, whatever its spelling; a memory limit ends a program with a
// message.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  std::string err;
};

// The first `lines` lines of `path`.
std::string Head(const fs::path& path, int lines) {
  std::ifstream in(path, std::ios::binary);
  std::string text, line;
  for (int i = 0; i < lines && std::getline(in, line); ++i) text += line + "\n";
  return text;
}

// A site of two days in x/: site.csv, urban.prm.txt, urban.set.txt, out/.
class BatchFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path example = fs::path(QSF_SOURCE_TREE) / "examples" / "urban-year";
    fs::create_directories(dir_ / "x" / "out");
    WriteBytes((dir_ / "x" / "site.csv").string(), Head(example / "urban-year.csv", 97));
    fs::copy_file(example / "urban.prm.txt", dir_ / "x" / "urban.prm.txt");
    fs::copy_file(example / "urban.set.txt", dir_ / "x" / "urban.set.txt");
  }

  // Runs qsf-batch in `cwd` (below the test's folder); "$PWD" in an
  // argument is that folder's absolute path.
  Outcome Batch(std::vector<std::string> args, const std::string& cwd = "x") {
    const fs::path where = fs::weakly_canonical(dir_ / cwd);
    std::string command = "cd " + Quote(where.string()) + " && " + Quote(QSF_BATCH_PROGRAM);
    for (std::string& a : args) {
      if (const size_t p = a.find("$PWD"); p != std::string::npos) a.replace(p, 4, where.string());
      command += " " + Quote(a);
    }
    command += " </dev/null >/dev/null 2>" + Quote((dir_ / "stderr.txt").string());
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadBytes((dir_ / "stderr.txt").string())};
  }

  // Every file below x/ with its bytes, to show that nothing was written.
  std::vector<std::string> Tree() const {
    std::vector<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "x")) {
      const std::string name = fs::relative(e.path(), dir_ / "x").string();
      entries.push_back(e.is_regular_file() ? name + "=" + ReadBytes(e.path().string()) : name);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  testing::TempFolder folder_;
  const fs::path dir_ = folder_.path();
};

TEST_F(BatchFilesTest, NoOutputArgumentWritesOverAFileOfTheSameRun) {
  const fs::path x = dir_ / "x";
  fs::create_directories(dir_ / "y");
  fs::create_symlink("site.csv", x / "input-link.csv");
  fs::create_symlink("x", dir_ / "lx");
  fs::create_hard_link(x / "urban.prm.txt", x / "prm-hard.txt");
  fs::create_symlink(fs::absolute(x / "out" / "site_qsf.daily.csv"), x / "daily-link");
  const std::vector<std::string> run = {"urban.set.txt", "site.csv", "out"};
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string cwd, err;
  } cases[] = {
      {"plot over the input",
       {"--plot", "site.csv"},
       "x",
       "--plot 'site.csv' and INPUT_FILE 'site.csv' are one file"},
      {"dot slash", {"--plot", "./site.csv"}, "x", "--plot './site.csv' and INPUT_FILE"},
      {"absolute",
       {"--attribution", "$PWD/urban.prm.txt"},
       "x",
       "and PRM_file 'urban.prm.txt' are one file"},
      {"up and back down",
       {"--provenance", "../x/urban.set.txt"},
       "x",
       "--provenance '../x/urban.set.txt' and SETTINGS_FILE 'urban.set.txt' are one file"},
      {"through a symlinked folder", {"--plot", "../lx/site.csv"}, "x", "and INPUT_FILE"},
      {"a symlink to the input",
       {"--plot", "input-link.csv"},
       "x",
       "--plot 'input-link.csv' and INPUT_FILE"},
      {"a hard link of the parameter file",
       {"--attribution", "prm-hard.txt"},
       "x",
       "--attribution 'prm-hard.txt' and PRM_file"},
      {"--prm named too",
       {"--prm", "prm-hard.txt", "--plot", "urban.prm.txt"},
       "x",
       "--plot 'urban.prm.txt' and --prm 'prm-hard.txt' are one file"},
      {"a result file not yet written",
       {"--provenance", "./out/site_qsf.hourly.csv"},
       "x",
       "--provenance './out/site_qsf.hourly.csv' and the result file"},
      {"a symlink to a result file not yet written",
       {"--plot", "daily-link"},
       "x",
       "--plot 'daily-link' and the result file"},
      {"the settings echo",
       {"--attribution", "out//site.qsf.set.txt"},
       "x",
       "and the settings echo"},
      {"two outputs",
       {"--plot", "p.svg", "--attribution", "./p.svg"},
       "x",
       "--attribution './p.svg' and --plot 'p.svg' are one file"},
      {"a record over a record",
       {"--provenance", "out/site.qsf.provenance.json", "--provenance-dir", "./out"},
       "x",
       "--provenance-dir's record"},
  };
  const std::vector<std::string> before = Tree();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), run.begin(), run.end());
    const Outcome o = Batch(args, c.cwd);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(": nothing was run or written\n"), std::string::npos) << o.err;
    EXPECT_EQ(Tree(), before);
  }
  // The input reached through a symlink, the plot named plainly.
  const Outcome linked = Batch({"--plot", "site.csv", "urban.set.txt", "input-link.csv", "out"});
  EXPECT_EQ(linked.status, 2) << linked.err;
  EXPECT_NE(linked.err.find("--plot 'site.csv' and INPUT_FILE 'input-link.csv' are one file"),
            std::string::npos)
      << linked.err;
  EXPECT_EQ(Tree(), before);
  // Files of their own are written.
  const Outcome fine =
      Batch({"--quiet", "--plot", "../y/p.svg", "urban.set.txt", "site.csv", "out"});
  EXPECT_EQ(fine.status, 0) << fine.err;
  EXPECT_TRUE(fs::exists(dir_ / "y" / "p.svg"));
}

TEST_F(BatchFilesTest, TheSitesLogNeverReplacesTheSiteList) {
  const fs::path x = dir_ / "x";
  WriteBytes((x / "list.txt").string(), "urban.set.txt site.csv out\n");
  fs::create_symlink("list.txt", x / "list-link.txt");
  fs::create_hard_link(x / "list.txt", x / "list-hard.txt");
  fs::create_symlink("x", dir_ / "lx");
  for (const char* log : {"list.txt", "./list.txt", "$PWD/list.txt", "list-link.txt",
                          "list-hard.txt", "../lx/list.txt"}) {
    SCOPED_TRACE(log);
    const Outcome o = Batch({"--sites", "list.txt", "--sites-log", log});
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find("--sites-log '"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("' and --sites 'list.txt' are one file"), std::string::npos) << o.err;
    EXPECT_EQ(ReadBytes((x / "list.txt").string()), "urban.set.txt site.csv out\n");
    EXPECT_TRUE(fs::is_empty(x / "out"));
  }
}

// Under every address-space limit from one the loader cannot start in to one
// the program runs in, each program either runs, or ends with status 1 and
// "Out of memory." (or its own words for it): never an abort. The sanitizers
// reserve far more address space than any of these limits.
TEST_F(BatchFilesTest, AMemoryLimitEndsEveryProgramWithAMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need more address space than the limits tried";
#endif
  const fs::path meadow = fs::path(QSF_SOURCE_TREE) / "examples" / "meadow-at-neu";
  fs::copy_file(meadow / "at-neu-2010-07-fluxnet-layout.csv", dir_ / "x" / "network.csv");
  fs::copy_file(meadow / "at-neu-2010-07.csv", dir_ / "x" / "measured.csv");
  struct Program {
    const char* path;
    std::vector<std::string> args;
  } programs[] = {
      {QSF_BATCH_PROGRAM, {"--quiet", "urban.set.txt", "site.csv", "out"}},
      {QSF_IMPORT_PROGRAM, {"--quiet", "network.csv", "imported.csv"}},
      {QSF_FIT_PROGRAM, {"--flux", "Qstar", "--g", "G_measured", "measured.csv"}},
  };
  for (const Program& program : programs) {
    SCOPED_TRACE(program.path);
    int stopped = 0;
    bool ran = false;
    for (int kib = 4096; kib <= 65536 && !ran; kib += 64) {
      SCOPED_TRACE(kib);
      std::string command = "cd " + Quote((dir_ / "x").string()) + " && ulimit -v " +
                            std::to_string(kib) + " && exec " + Quote(program.path);
      for (const std::string& a : program.args) command += " " + Quote(a);
      command += " </dev/null >/dev/null 2>" + Quote((dir_ / "stderr.txt").string());
      const int raw = std::system(command.c_str());
      ASSERT_TRUE(WIFEXITED(raw));
      const int status = WEXITSTATUS(raw);
      const std::string err = ReadBytes((dir_ / "stderr.txt").string());
      if (status == 127) continue;  // the loader itself found no room
      if (status == 0) {
        ran = true;
        continue;
      }
      EXPECT_EQ(status, 1) << err;  // 134 and the like: an abort
      EXPECT_NE(err.find("ut of memory"), std::string::npos) << err;
      if (err.ends_with("Out of memory.\n")) ++stopped;
    }
    EXPECT_TRUE(ran) << "no limit up to 64 MiB let it run";
    EXPECT_GT(stopped, 0) << "no limit stopped it with \"Out of memory.\"";
  }
}

}  // namespace
}  // namespace qsf
