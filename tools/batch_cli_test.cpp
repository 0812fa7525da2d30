// qsf-batch (and, for running out of memory, qsf-import and qsf-fit) run as
// a user runs them: no output argument may name a file the run reads or
// writes, whatever its spelling; a memory limit ends a program with a
// message.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/result_files.h"
#include "files/settings_file.h"
#include "platform/native_files.h"
#include "platform/testing/temp_folder.h"

namespace qsf {
namespace {

namespace fs = std::filesystem;

using qsf::testing::ReadBytes;
using qsf::testing::WriteBytes;

// The names a run of the title "site" writes.
const std::string kSiteStep = "site" + std::string(kStepFileSuffix);
const std::string kSiteDaily = "site" + std::string(kDailyFileSuffix);
const std::string kSiteAnnual = "site" + std::string(kAnnualFileSuffix);
const std::string kSiteEcho = "site" + std::string(kSettingsEchoSuffix);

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
  fs::create_symlink(fs::absolute(x / "out" / kSiteDaily), x / "daily-link");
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
       {"--provenance", "./out/" + kSiteStep},
       "x",
       "--provenance './out/" + kSiteStep + "' and the result file"},
      {"a symlink to a result file not yet written",
       {"--plot", "daily-link"},
       "x",
       "--plot 'daily-link' and the result file"},
      {"the settings echo", {"--attribution", "out//" + kSiteEcho}, "x", "and the settings echo"},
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
  // Nor a site's parameter file, from its settings or --prm.
  const std::string parameters = ReadBytes((x / "urban.prm.txt").string());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--sites", "list.txt", "--sites-log", "./urban.prm.txt"},
        std::vector<std::string>{"--prm", "urban.prm.txt", "--sites", "list.txt", "--sites-log",
                                 "$PWD/urban.prm.txt"}}) {
    SCOPED_TRACE(args[0]);
    const Outcome o = Batch(args);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find(args[0] == "--prm" ? "and --prm 'urban.prm.txt' are one file"
                                            : "and PRM_file 'urban.prm.txt' are one file"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(ReadBytes((x / "urban.prm.txt").string()), parameters);
    EXPECT_TRUE(fs::is_empty(x / "out"));
  }
}

// No site of a list writes over a file of the list's run: its own settings
// or parameter file, the list, another line's input or settings file (both
// lines are refused then). The other sites still run.
TEST_F(BatchFilesTest, NoSiteWritesOverAFileOfTheList) {
  const fs::path x = dir_ / "x";
  const std::string settings = ReadBytes((x / "urban.set.txt").string());
  const std::string input = ReadBytes((x / "site.csv").string());
  struct Case {
    const char* what;
    std::string list;
    std::string kept;  // the file that must keep its bytes, below x/
    std::string err;
  } cases[] = {
      {"own settings file", "out/" + kSiteStep + " site.csv out\n", "out/" + kSiteStep,
       "the result file 'out/" + kSiteStep + "' and SETTINGS_FILE 'out/" + kSiteStep + "'"},
      {"own parameter file", "p.set.txt site.csv out\n", "out/" + kSiteDaily,
       "the result file 'out/" + kSiteDaily + "' and PRM_file './out/" + kSiteDaily + "'"},
      {"the list", "urban.set.txt site.csv out\n", "out/" + kSiteAnnual,
       "and --sites 'out/" + kSiteAnnual + "' are one file"},
      {"another line's input",
       "urban.set.txt site.csv out\nurban.set.txt ./out/" + kSiteStep + " o2\n", "out/" + kSiteStep,
       "2: qsf-batch: INPUT_FILE './out/" + kSiteStep + "' is a file that line 1 writes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(x / "out");
    fs::create_directories(x / "out");
    WriteBytes((x / "out" / kSiteStep).string(),
               std::string(c.what) == "another line's input" ? input : settings);
    WriteBytes((x / "out" / kSiteDaily).string(), ReadBytes((x / "urban.prm.txt").string()));
    WriteBytes((x / "p.set.txt").string(),
               "PRM_file:./out/" + kSiteDaily + "\n" + settings.substr(settings.find('\n') + 1));
    const bool listIsResult = std::string(c.what) == "the list";
    const std::string list = listIsResult ? "out/" + kSiteAnnual : "list.txt";
    WriteBytes((x / list).string(), c.list);
    const std::string before = ReadBytes((x / c.kept).string());
    const Outcome o = Batch({"--quiet", "--sites", list});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    EXPECT_EQ(ReadBytes((x / c.kept).string()), before);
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

// --sites: lines that write the same files are refused by the output
// folder's identity, whatever the spelling; the first one runs.
TEST_F(BatchFilesTest, SitesRefuseEverySpellingOfOneOutputFolder) {
  const fs::path x = dir_ / "x";
  fs::create_symlink("out", x / "lout");
  const std::string abs = (x / "out" / "a").string();
  WriteBytes((x / "list.txt").string(),
             "urban.set.txt site.csv out/a\n"
             "urban.set.txt site.csv out/a/\n"
             "urban.set.txt site.csv ./out/a\n"
             "urban.set.txt site.csv " +
                 abs +
                 "\n"
                 "urban.set.txt site.csv lout/a\n"
                 "urban.set.txt site.csv out//a\n"
                 "urban.set.txt site.csv out/b\n");
  const Outcome o = Batch({"--quiet", "--sites", "list.txt"});
  EXPECT_EQ(o.status, 1) << o.err;
  for (int line = 2; line <= 6; ++line) {
    EXPECT_NE(o.err.find("list.txt:" + std::to_string(line) +
                         ": qsf-batch: the line writes the same files as line 1"),
              std::string::npos)
        << line << "\n"
        << o.err;
  }
  EXPECT_NE(o.err.find("2 of 7 sites done, 5 failed (lines 2, 3, 4, 5, 6)"), std::string::npos)
      << o.err;
  EXPECT_TRUE(fs::exists(x / "out" / "a" / kSiteStep));
  EXPECT_TRUE(fs::exists(x / "out" / "b" / kSiteStep));
}

// A NUL byte ends its line, with a warning; what comes after it is not read.
TEST_F(BatchFilesTest, SitesListLineEndsAtANulByte) {
  const fs::path x = dir_ / "x";
  WriteBytes((x / "list.txt").string(),
             std::string("# sites\nurban.set.txt site.csv out/n\0 garbage here\n", 50));
  const Outcome o = Batch({"--quiet", "--sites", "list.txt"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("qsf-batch: warning: list.txt:2: a NUL byte at byte 29 of the line: the "
                       "line is read only up to it\n"),
            std::string::npos)
      << o.err;
  EXPECT_TRUE(fs::exists(x / "out" / "n" / kSiteStep));
}

// The log grows as sites end and is continued; --skip-done leaves out the
// sites it shows done whose files are in place; --chunk runs a slice and
// keeps the list's own line numbers.
TEST_F(BatchFilesTest, SitesLogChunksAndSkipDone) {
  const fs::path x = dir_ / "x";
  std::string list = "# five sites, with a comment and a blank line among them\n\n";
  for (int i = 1; i <= 5; ++i) list += "urban.set.txt site.csv out/s" + std::to_string(i) + "\n";
  WriteBytes((x / "list.txt").string(), list);  // sites on lines 3 to 7

  // Chunk 2 of 2: sites 3 to 5 of the five, lines 5 to 7.
  Outcome o = Batch({"--sites", "list.txt", "--chunk", "2/2", "--sites-log", "log.tsv"});
  EXPECT_EQ(o.status, 0) << o.err;
  for (const char* line : {"list.txt:5: QSF successfully done.", "list.txt:7: QSF successfully"}) {
    EXPECT_NE(o.err.find(line), std::string::npos) << line << "\n" << o.err;
  }
  EXPECT_EQ(o.err.find("list.txt:4:"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(x / "out" / "s2"));
  std::string log = ReadBytes((x / "log.tsv").string());
  EXPECT_TRUE(log.starts_with("line\tinput\toutcome\tseconds\n")) << log;
  for (const char* row : {"\n5\tsite.csv\tdone\t", "\n6\tsite.csv\tdone\t", "\n7\tsite.csv\t"}) {
    EXPECT_NE(log.find(row), std::string::npos) << row << "\n" << log;
  }

  // The whole list, continued: only the first chunk's sites and one whose
  // files are no longer all there run; the log gains their rows.
  fs::remove(x / "out" / "s4" / kSiteDaily);
  o = Batch({"--sites", "list.txt", "--skip-done", "log.tsv", "--sites-log", "./log.tsv"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("3 of 3 sites done"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("; 2 left out, done already (--skip-done)"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("list.txt:5:"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("list.txt:6: QSF successfully done."), std::string::npos) << o.err;
  log = ReadBytes((x / "log.tsv").string());
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1 + 3 + 3) << log;
  EXPECT_EQ(log.find("line\tinput", 1), std::string::npos) << log;  // one header

  o = Batch({"--sites", "list.txt", "--skip-done", "log.tsv"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("every site is done already (5)"), std::string::npos) << o.err;

  // More chunks than sites: a task with nothing to do.
  o = Batch({"--sites", "list.txt", "--chunk", "1/7"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("list.txt: chunk 1/7 holds no site (the list has 5)"), std::string::npos)
      << o.err;

  // Usage.
  for (const char* bad : {"0/2", "3/2", "2", "a/b", "1/0"}) {
    o = Batch({"--sites", "list.txt", "--chunk", bad});
    EXPECT_EQ(o.status, 2) << bad;
    EXPECT_NE(o.err.find("--chunk takes I/N"), std::string::npos) << o.err;
  }
}

// With a low open-file limit and many sites asked at once, the sites at once
// are capped by the limit: none fails for want of descriptors.
TEST_F(BatchFilesTest, SitesAtOnceStayWithinTheOpenFileLimit) {
  const fs::path x = dir_ / "x";
  std::string list;
  for (int i = 1; i <= 60; ++i) list += "urban.set.txt site.csv out/s" + std::to_string(i) + "\n";
  WriteBytes((x / "list.txt").string(), list);
  const std::string command =
      "cd " + Quote(x.string()) + " && ulimit -n 128 && exec " + Quote(QSF_BATCH_PROGRAM) +
      " --quiet --threads 512 --sites list.txt 2>" + Quote((dir_ / "stderr.txt").string());
  const int raw = std::system(command.c_str());
  const std::string err = ReadBytes((dir_ / "stderr.txt").string());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0) << err;
  EXPECT_EQ(err.find("Too many open files"), std::string::npos) << err;
}

// A lock file that cannot be opened to write is locked read-only (a folder
// at its name); one that cannot be opened at all (a planted symlink) is
// said, never passed over in silence.
TEST_F(BatchFilesTest, TheLockNeverTurnsOffSilently) {
  const fs::path out = dir_ / "x" / "out";
  const std::string lock = platform::NativeLockFileName("site");
  fs::create_directory(out / lock);
  Outcome o = Batch({"urban.set.txt", "site.csv", "out"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err.find("cannot be locked"), std::string::npos) << o.err;
  EXPECT_TRUE(fs::is_directory(out / lock));  // not ours to remove
  fs::remove(out / lock);
  fs::create_symlink("elsewhere", out / lock);
  o = Batch({"urban.set.txt", "site.csv", "out"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("note: files in out cannot be locked (its lock file " + lock),
            std::string::npos)
      << o.err;
  EXPECT_FALSE(fs::exists(dir_ / "x" / "elsewhere"));
}

// SIGINT, SIGTERM and SIGHUP at many moments of a run of many sites in one
// folder and in folders of their own leave no lock file and no temporary.
TEST_F(BatchFilesTest, AStopSignalLeavesNoLockOrTemporary) {
  const fs::path x = dir_ / "x";
  std::string list;
  for (int i = 1; i <= 200; ++i) {
    const std::string name = "s" + std::to_string(i) + ".csv";
    fs::create_hard_link(x / "site.csv", x / name);
    list +=
        "urban.set.txt " + name + (i % 2 ? " out/shared\n" : " out/own" + std::to_string(i) + "\n");
  }
  WriteBytes((x / "list.txt").string(), list);
  // The signals fall at moments spread over a whole run's time.
  const auto start = std::chrono::steady_clock::now();
  const Outcome whole = Batch({"--quiet", "--threads", "8", "--sites", "list.txt"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const double runMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Rounds go on until enough signals have fallen inside a run, however the
  // machine's load stretches or shrinks the runs after the timed one.
  constexpr int kSpread = 30;
  constexpr int kWanted = 10;
  constexpr int kMostRounds = 120;
  int stopped = 0;
  for (int round = 0; round < kMostRounds && stopped < kWanted; ++round) {
    const int sig = std::array{SIGINT, SIGTERM, SIGHUP}[round % 3];
    // Early in the run more often as the rounds go on: a run that turns out
    // quicker than the timed one is still caught.
    const double delayMs = runMs * ((round % kSpread) + 0.5) / kSpread / (1 + round / kSpread);
    SCOPED_TRACE("signal " + std::to_string(sig) + " after " + std::to_string(delayMs) + " ms");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::chdir(x.c_str()) != 0) ::_exit(127);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execl(QSF_BATCH_PROGRAM, QSF_BATCH_PROGRAM, "--quiet", "--threads", "8", "--sites",
              "list.txt", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::usleep(static_cast<useconds_t>(delayMs * 1000));
    ::kill(child, sig);
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    if (WIFSIGNALED(raw)) {
      EXPECT_EQ(WTERMSIG(raw), sig);
      ++stopped;
    }
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(x / "out")) {
      const std::string name = e.path().filename().string();
      if (name.starts_with(".qsf-")) left.push_back(e.path().string());
    }
    EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << left.front();
  }
  EXPECT_GE(stopped, kWanted);
}

}  // namespace
}  // namespace qsf
