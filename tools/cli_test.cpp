// qsf-batch and qsf-fit run as a user runs them: arguments, exit status,
// standard error and the files they leave, on the bundled examples.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/class_flux.h"
#include "engine/ensemble.h"
#include "run/run_command.h"
#include "run/testing/site_folder.h"
#include "files/parameter_file.h"
#include "files/settings_file.h"
#include "import/import.h"
#include "platform/testing/temp_folder.h"
#include "tools/testing/run_program.h"
#include "tools/fit.h"
#include "platform/testing/test_platform.h"
#include "qsf_version.h"

namespace qsf {
namespace {

namespace fs = std::filesystem;

using qsf::testing::ReadBytes;
using qsf::testing::RunFileName;
using qsf::testing::WriteBytes;

std::string Quote(const std::string& s) { return testing::ShellQuote(s); }

// The environment variable wins over the path built into the test, so the same binary can be
// pointed at a source tree in another place.
fs::path SourceDir() {
  const char* dir = std::getenv("QSF_SOURCE_DIR");
  return dir ? fs::path(dir) : fs::path(QSF_SOURCE_TREE);
}

// Standard error without the checks' lines, for tests of the run's own texts.
std::string WithoutWarnings(const std::string& err) {
  std::string kept;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    // The end moves past the newline, so a kept line keeps its terminator and the result can be
    // compared whole. A last line without a newline ends at the end of the text.
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(start, end - start);
    if (!line.starts_with("qsf-batch: warning: ")) kept += line;
    start = end;
  }
  return kept;
}

using Outcome = testing::ProgramOutcome;

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A lone run does not make its output folder; the "output folder missing" case in BatchRuns
    // relies on that.
    fs::create_directories(dir_ / "out");
    example_ = SourceDir() / "examples" / "urban-year";
  }

  // Runs `program` with `args` in folder `cwd`; standard input is empty and
  // both outputs are pipes to files, never a terminal.
  Outcome Run(const std::string& program, const std::vector<std::string>& args,
              const fs::path& cwd) {
    return testing::RunProgram(program, args, cwd, dir_);
  }
  Outcome Batch(const std::vector<std::string>& args) {
    return Run(QSF_BATCH_PROGRAM, args, example_);
  }
  Outcome Fit(const std::vector<std::string>& args) { return Run(QSF_FIT_PROGRAM, args, dir_); }

  std::string Out() const { return (dir_ / "out").string(); }
  std::vector<std::string> OutFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "out")) {
      names.push_back(e.path().filename().string());
    }
    // A directory iterator has no fixed order. Sorting makes the list comparable with ==, provided
    // the expected list is sorted too.
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::SiteFolder site_;  // its files are written by each test
  // Members are initialised in the order they are declared, so site_ has to stand above dir_,
  // which takes its path from it.
  const fs::path dir_ = site_.path();
  fs::path example_;
};

// Names of the result files of a run on urban-year.csv. Tests compare this list directly with
// OutFiles(), so it has to be in sorted order.
const std::vector<std::string> kFourFiles = testing::RunFileNames("urban-year");

// Bad arguments end with status 2, while a run that fails ends with 1. Names such as "a" and "b"
// stand for no real files, so getting 2 also shows that the arguments are judged before a file is
// opened.
TEST_F(CliTest, BatchUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error
  } cases[] = {
      {{}, 2, "qsf-batch: SETTINGS_FILE, INPUT_FILE and OUTPUT_DIR are needed\n"},
      {{"a", "b"}, 2, "are needed"},
      {{"a", "b", "c", "d"}, 2, "too many arguments"},
      {{"--sites", "list", "a"}, 2, "--sites takes its sites from LIST, not from arguments"},
      {{"--sites", "list", "--plot", "p.svg"}, 2, "take one site, not --sites"},
      {{"--sites-log", "log", "a", "b", "c"}, 2, "--sites-log goes with --sites"},
      {{"--frobnicate", "a", "b", "c"}, 2, "unknown option '--frobnicate'"},
      {{"--bootstrap", "0", "a", "b", "c"}, 2, "from 1 to 100000, not '0'"},
      {{"--bootstrap=100001", "a", "b", "c"}, 2, "not '100001'"},
      {{"--bootstrap", "12x", "a", "b", "c"}, 2, "not '12x'"},
      {{"a", "b", "c", "--bootstrap"}, 2, "--bootstrap needs a number"},
      {{"--threads", "-1", "a", "b", "c"}, 2, "--threads takes"},
      {{"--prm", "", "a", "b", "c"}, 2, "--prm needs a file"},
      {{"--plot"}, 2, "--plot needs a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome o = Batch(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Try 'qsf-batch --help'"), std::string::npos);
    EXPECT_EQ(o.out, "");
  }
  Outcome o = Batch({"--version"});
  EXPECT_EQ(o.status, 0);
  // The version macros are string literals, joined with their neighbours at compile time.
  EXPECT_EQ(o.out, "qsf-batch " QSF_VERSION "\n" QSF_VERSION_NOTICE);
  o = Batch({"--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(
      o.out.starts_with("Usage: qsf-batch [options] SETTINGS_FILE INPUT_FILE OUTPUT_DIR\n"));
  EXPECT_EQ(o.err, "");
}

// Exit status and messages of runs that succeed or end early.
TEST_F(CliTest, BatchRuns) {
  WriteBytes(dir_ / "sum.set.txt", "PRM_file:urban.prm.txt\nDetailedVegetation:0\nVEG_FRAC:0.5\n");
  WriteBytes(dir_ / "bad.prm.txt", "PAVE 0.81 0.10 -79.9\nBLD 0.17 0.10\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err, out;
    std::vector<std::string> files;
  } cases[] = {
      {"success",
       {"--bootstrap", "20", "urban.set.txt", "urban-year.csv", Out()},
       0,
       "QSF successfully done.\n",
       "",
       kFourFiles},
      {"quiet success",
       {"--quiet", "--bootstrap=20", "urban.set.txt", "urban-year.csv", Out()},
       0,
       "",
       "",
       kFourFiles},
      {"sum check",
       {(dir_ / "sum.set.txt").string(), "urban-year.csv", Out()},
       1,
       "Sum of landcover fraction is not 1.0.\n [Sum : 1.390000]\n",
       "",
       {}},
      {"quiet keeps errors",
       {"-q", (dir_ / "sum.set.txt").string(), "urban-year.csv", Out()},
       1,
       "Sum of landcover fraction is not 1.0.\n [Sum : 1.390000]\n",
       "",
       {}},
      {"input missing",
       {"urban.set.txt", "no-such.csv", Out()},
       1,
       "Fail in opening input file.\nqsf-batch: cannot read no-such.csv: No such file or "
       "directory\n",
       "Input file could not opened.\n",
       {}},
      {"parameter file from --prm missing",
       {"--prm", "no-such.prm.txt", "urban.set.txt", "urban-year.csv", Out()},
       1,
       "Fail in setting input file.\n"
       "qsf-batch: cannot read no-such.prm.txt: No such file or directory\n",
       "Input parameter file could not opened.\n",
       {}},
      {"bad parameter line",
       {"--prm", (dir_ / "bad.prm.txt").string(), "urban.set.txt", "urban-year.csv", Out()},
       1,
       "In consistent parameter num. [line : 2;  Num : 2]\nFail in setting input file.\n",
       "",
       {}},
      {"output folder missing",
       {"--bootstrap", "5", "urban.set.txt", "urban-year.csv", (dir_ / "nowhere").string()},
       1,
       "Output file could not opened.\nFail in writing output file.\nqsf-batch: cannot write " +
           (dir_ / "nowhere" / RunFileName("urban-year", kStepFileSuffix)).string() +
           ": No such file or directory\n",
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    const Outcome o = Batch(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(WithoutWarnings(o.err), c.err);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(OutFiles(), c.files);
  }
}

// The checks warn on standard error and the run goes on as before; --strict
// stops before anything is written, --check writes nothing at all.
TEST_F(CliTest, BatchWarnsBeforeItRuns) {
  const std::string prm = (example_ / "urban.prm.txt").string();
  WriteBytes(dir_ / "typo.set.txt",
             "PRM_file:" + prm + "\nbootstrapnum:50\nBootstrapNum:4\nVEG_FRAC:0.11\n");
  std::string series = "Date,Qstar\n--,W m-2\n";
  for (int i = 0; i < 96; ++i) {
    const int minutes = 30 * (i + 1);
    char label[40];
    std::snprintf(label, sizeof label, "2017/01/%02d %02d:%02d,", 1 + minutes / 1440,
                  minutes % 1440 / 60, minutes % 60);
    series += label + std::string(i == 5 ? "-9999" : i == 6 ? "NA" : "120.5") + "\n";
  }
  WriteBytes(dir_ / "site.csv", series);
  const std::vector<std::string> run = {(dir_ / "typo.set.txt").string(),
                                        (dir_ / "site.csv").string(), Out()};
  Outcome o = Batch(run);
  EXPECT_EQ(o.status, 0);
  const std::string set = (dir_ / "typo.set.txt").string(), csv = (dir_ / "site.csv").string();
  EXPECT_TRUE(o.err.starts_with("qsf-batch: warning: " + set +
                                ":2: key 'bootstrapnum' is not a settings key: the line is "
                                "ignored (did you mean 'BootstrapNum'?)\n"))
      << o.err;
  EXPECT_NE(o.err.find("qsf-batch: warning: " + csv +
                       ":8: read as a flux of -9999; mark missing values with #N/A\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find(csv + ":9: flux field 'NA' is not wholly a number: the run reads it as 0"),
            std::string::npos);
  EXPECT_NE(o.err.find(csv + ":98: 96 steps are fewer than one 365-day year"), std::string::npos);
  EXPECT_TRUE(o.err.ends_with("QSF successfully done.\n"));
  EXPECT_EQ(OutFiles().size(), 4u);

  fs::remove_all(dir_ / "out");
  fs::create_directories(dir_ / "out");
  o = Batch({"--strict", run[0], run[1], run[2]});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.ends_with("qsf-batch: --strict: 9 warning(s); nothing was run or written\n"))
      << o.err;
  EXPECT_TRUE(OutFiles().empty());

  o = Batch({"--check", run[0], run[1], run[2]});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("qsf-batch: check: fractions WATER 0.000000 + SOIL 0.050000 + BLD 0.620000 "
                       "+ PAVE 0.220000 + VEG 0.110000 = 1.000000 (within 0.001 of 1)\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("qsf-batch: note: "), std::string::npos);  // notes only here
  // A class's key of default 0 (a file from before the class) is a note.
  EXPECT_NE(o.err.find("qsf-batch: note: " + set +
                       ": key 'TREE_FRAC' is missing: its default 0.000000 is used\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("QSF successfully done."), std::string::npos);
  EXPECT_TRUE(OutFiles().empty());
  // A clean site passes --check with status 0, and --strict runs it.
  o = Batch({"--check", "urban.set.txt", "urban-year.csv", Out()});
  EXPECT_EQ(o.status, 0) << o.err;
  o = Batch({"--strict", "--bootstrap", "3", "urban.set.txt", "urban-year.csv", Out()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "QSF successfully done.\n");
}

// After the run's own message, one line names the file and the reason.
TEST_F(CliTest, BatchNamesTheFileThatFailed) {
  // A folder where the per-step result file should go.
  fs::create_directories(dir_ / "out" / RunFileName("urban-year", kStepFileSuffix));
  Outcome o = Batch({"--bootstrap", "3", "urban.set.txt", "urban-year.csv", Out()});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Output file could not opened.\nFail in writing output file.\nqsf-batch: " +
                       (dir_ / "out" / RunFileName("urban-year", kStepFileSuffix)).string() +
                       " is not a regular file: Is a directory\n");
  // An input that is a folder cannot be read.
  o = Batch({"urban.set.txt", dir_.string(), Out()});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(
      o.err.starts_with("Fail in opening input file.\nqsf-batch: cannot read " + dir_.string()))
      << o.err;
  // The settings file itself.
  o = Batch({"no-such.set.txt", "urban-year.csv", Out()});
  EXPECT_TRUE(
      o.err.ends_with("qsf-batch: cannot read no-such.set.txt: No such file or directory\n"))
      << o.err;
}

// A flux network's or a logger's file is never a QSF input: qsf-batch
// refuses it before anything is written and says which qsf-import command
// makes one; the checks' warnings of what it would have read still show.
TEST_F(CliTest, BatchRefusesAFileInALayoutTheImporterReads) {
  for (const import::LayoutInfo& layout : import::kLayouts) {
    if (!layout.toldFromFile) continue;
    SCOPED_TRACE(layout.option);
    const std::string input = (dir_ / ("sample-" + std::string(layout.option) + ".csv")).string();
    WriteBytes(input, std::string(layout.sample));
    const std::string title(layout.title);
    const Outcome o = Batch({"--bootstrap", "3", "urban.set.txt", input, Out()});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("qsf-batch: " + input + " is a " + title +
                         (title.ends_with(" file") ? "" : " file") +
                         ", not a QSF input file; make one with\n  qsf-import --layout " +
                         std::string(layout.option) + " " + input +
                         " INPUT.csv\nand run QSF on INPUT.csv; nothing was run or written\n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("QSF successfully done."), std::string::npos);
    EXPECT_TRUE(OutFiles().empty());
  }
}

// An empty PRM_file (what qsf-import --settings writes without
// --settings-from): the run keeps its message and a line before it names
// the key and the settings file; --check says so, and of a parameter file
// it cannot read, and of fractions that are all 0.
TEST_F(CliTest, BatchNamesAnEmptyOrUnreadableParameterFile) {
  RunSettings s;
  s.parameterPath.clear();
  const std::string settings = (dir_ / "imported.set.txt").string();
  WriteBytes(settings, FormatSettings(s));
  Outcome o = Batch({"--bootstrap", "3", settings, "urban-year.csv", Out()});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.ends_with("qsf-batch: PRM_file is empty in " + settings +
                              ": name the parameter file there (PRM_file:PATH) or give --prm "
                              "FILE\nSet input setting file.\n"))
      << o.err;
  EXPECT_TRUE(OutFiles().empty());

  o = Batch({"--check", settings, "urban-year.csv", Out()});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("qsf-batch: warning: " + settings +
                       ": PRM_file is empty: the run stops with \"Set input setting file.\""),
            std::string::npos)
      << o.err;

  s.parameterPath = (dir_ / "no-such.prm.txt").string();
  for (LandCoverClass c : kAllClasses) s.fractionOf(c) = 0;
  WriteBytes(settings, FormatSettings(s));
  o = Batch({"--check", settings, "urban-year.csv", Out()});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("qsf-batch: warning: cannot read " + s.parameterPath +
                       ": No such file or directory (the parameter file of " + settings +
                       "): the run stops with \"Fail in setting input file.\"\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("qsf-batch: warning: " + settings + ": every fraction is 0: "),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("= 0.000000 (not within 0.001 of 1: the run stops)"), std::string::npos);
  EXPECT_TRUE(OutFiles().empty());
}

// The run options reach every site of --sites as they reach a lone run:
// the record is handed on whole (here --strict, --prm and --bootstrap).
TEST_F(CliTest, BatchSitesTakeEveryRunOption) {
  const std::string list = (dir_ / "sites.txt").string();
  const std::string warned = (dir_ / "warned.csv").string();
  std::string text = ReadBytes(example_ / "urban-year.csv");
  const size_t row = text.find('\n', text.find('\n') + 1) + 1;  // the first data row
  const size_t comma = text.find(',', row);
  text.replace(comma + 1, text.find('\n', comma) - comma - 1, "-9999");
  WriteBytes(warned, text);
  WriteBytes(list, "urban.set.txt urban-year.csv " + (dir_ / "a").string() + "\nurban.set.txt " +
                       warned + " " + (dir_ / "b").string() + "\n");
  Outcome o = Run(QSF_BATCH_PROGRAM, {"--strict", "--bootstrap", "3", "--sites", list}, example_);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find(list + ":2: qsf-batch: --strict: 1 warning(s); nothing was run or written"),
            std::string::npos)
      << o.err;
  EXPECT_NE(ReadBytes(dir_ / "a" / RunFileName("urban-year", kSettingsEchoSuffix))
                .find("BootstrapNum:3\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "b" / RunFileName("warned", kSettingsEchoSuffix)));

  o = Run(QSF_BATCH_PROGRAM, {"--prm", "no-such.prm.txt", "--bootstrap", "3", "--sites", list},
          example_);
  EXPECT_EQ(o.status, 1);
  // The sites run side by side: their lines interleave, each whole.
  for (const char* line : {":1: Fail in setting input file.\n",
                           ":1: qsf-batch: cannot read no-such.prm.txt: No such file"}) {
    EXPECT_NE(o.err.find(list + line), std::string::npos) << line << " in:\n" << o.err;
  }
}

// A full disk, as a small file system of its own in a mount namespace of
// this test (skipped where the test may not make one).
TEST_F(CliTest, BatchNamesTheFileOnAFullDisk) {
  fs::create_directories(dir_ / "full");
  const std::string full = (dir_ / "full").string();
  const std::string command = "unshare -m sh -c " +
                              Quote("mount -t tmpfs -o size=16k tmpfs " + Quote(full) + " && cd " +
                                    Quote(example_.string()) + " && " + Quote(QSF_BATCH_PROGRAM) +
                                    " --bootstrap 3 urban.set.txt urban-year.csv " + Quote(full)) +
                              " </dev/null >/dev/null 2>" + Quote((dir_ / "stderr.txt").string());
  const int raw = std::system(command.c_str());
  const std::string err = ReadBytes(dir_ / "stderr.txt");
  if (err.find("unshare") != std::string::npos || err.find("mount") != std::string::npos) {
    GTEST_SKIP() << "no mount namespace here: " << err;
  }
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
  const std::string hourly = full + "/" + RunFileName("urban-year", kStepFileSuffix);
  EXPECT_EQ(err, "Cannot write " + hourly +
                     ": No space left on device\n"
                     "Fail in writing output file.\n"
                     "qsf-batch: cannot write " +
                     hourly + ": No space left on device\n");
}

// An unreadable settings file ends the run before it puts anything into the output folder.
TEST_F(CliTest, BatchSettingsFileThatCannotBeRead) {
  const Outcome o = Batch({"no-such.set.txt", "urban-year.csv", Out()});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("no-such.set.txt"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("QSF successfully done."), std::string::npos);
  EXPECT_TRUE(OutFiles().empty());
}

// qsf-batch writes, byte for byte, what the run command writes for the same
// settings on the first run of a program.
TEST_F(CliTest, BatchWritesWhatTheRunCommandWrites) {
  // Both runs get the parameter file by its absolute path, since the second one happens inside
  // this process, whose working directory need not be the example folder.
  const std::string prm = (example_ / "urban.prm.txt").string();
  const Outcome o =
      Batch({"--prm", prm, "--threads", "2", "urban.set.txt", "urban-year.csv", Out()});
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(OutFiles(), kFourFiles);

  // A second folder keeps the two sets of files apart. They have the same names, so they could not
  // share one.
  fs::create_directories(dir_ / "direct");
  {
    platform::TestPlatform test;
    RunSettings settings;
    // The file supplies the settings, and the lines after it fill in by hand what the program took
    // from its command line: the parameter file, the input, the output folder and the title that
    // starts the result names.
    ASSERT_TRUE(LoadSettingsFile((example_ / "urban.set.txt").string(), settings));
    settings.parameterPath = prm;
    settings.inputPath = (example_ / "urban-year.csv").string();
    settings.outputDir = (dir_ / "direct").string();
    settings.fileTitle = "urban-year";
    ParameterLibrary library;
    ResultSeries results;
    // Puts the random draws where a newly started program has them. Without this, draws made
    // earlier in the test process could shift the members, and the files would no longer match.
    testing::SetDrawState(1);
    ASSERT_EQ(RunCommand(settings, library, results, {}), RunOutcome::kSucceeded);
    // 365 days of 48 steps are 17520 steps, exactly one full year, hence one annual mean.
    EXPECT_EQ(results.stepMean.size(), 17520u);
    EXPECT_EQ(results.annualMean.size(), 1u);
  }
  for (const std::string& name : kFourFiles) {
    SCOPED_TRACE(name);
    const std::string batch = ReadBytes(dir_ / "out" / name);
    EXPECT_FALSE(batch.empty());
    // Compared inside EXPECT_TRUE, so a mismatch does not print two whole result files.
    EXPECT_TRUE(batch == ReadBytes(dir_ / "direct" / name));
  }
  // No --bootstrap was given above, so the count of 1000 does not come from the command line.
  EXPECT_NE(site_.ReadOut(kSettingsEchoSuffix, "urban-year").find("BootstrapNum:1000\n"),
            std::string::npos);
}

TEST_F(CliTest, BatchPlot) {
  // An absolute path, because the program runs in the example folder and a bare name would leave
  // the picture in the source tree.
  const std::string svg = (dir_ / "year.svg").string();
  Outcome o = Batch({"--bootstrap", "20", "--plot", svg, "urban.set.txt", "urban-year.csv", Out()});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string picture = ReadBytes(svg);
  EXPECT_TRUE(picture.starts_with("<?xml")) << picture.substr(0, 100);
  EXPECT_NE(picture.find("urban-year: modelled G"), std::string::npos);
  EXPECT_NE(picture.find(">Jul</text>"), std::string::npos);  // dates from the labels
  EXPECT_NE(picture.find("G (W m-2)"), std::string::npos);

  o = Batch({"--bootstrap", "20", "--plot", (dir_ / "nowhere" / "p.svg").string(), "urban.set.txt",
             "urban-year.csv", Out()});
  // A plot that cannot be written makes the status 1, although the run's settings and input are
  // the same as in the success above.
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("qsf-batch: the plot was not written: "), std::string::npos) << o.err;
}

// A measured file made from known coefficients gives them back.
TEST_F(CliTest, FitPrintsTheSetAndItsStatistics) {
  std::vector<double> x;
  std::string text = "Date,Q,G_obs\n--,W m-2,W m-2\n";
  for (int k = 0; k < 3 * 48; ++k) {
    // By day half a sine wave: zero at step 12, 400 at step 24 and zero again at step 36. By night
    // the flux varies between -60 and -54, so it is not constant there.
    x.push_back(k % 48 >= 12 && k % 48 <= 36 ? 400 * std::sin((k % 48 - 12) * M_PI / 24)
                                             : -60.0 + (k % 7));
  }
  std::vector<double> g;
  // G is computed from the flux with known coefficients, so the fit has an exact answer to find.
  // The same step argument, 2, goes to the direct fit below. The fit leaves out two steps at each
  // end, hence 144 - 4 = 140 steps in the expected text.
  ComputeClassFlux({0.36, 0.27, -42.4}, x, 2, g);
  for (size_t k = 0; k < x.size(); ++k) {
    char row[96];
    // Seventeen significant digits bring a double back unchanged from text. The program therefore
    // fits the same numbers as the direct call below, and the two results can be compared exactly.
    std::snprintf(row, sizeof row, "t%zu,%.17g,%.17g\n", k, x[k], g[k]);
    text += row;
  }
  WriteBytes(dir_ / "measured.csv", text);

  Outcome o = Fit({"--flux", "Q", "--g", "G_obs", "--tag", "SOIL", "measured.csv"});
  ASSERT_EQ(o.status, 0) << o.err;
  // The set line holds the fit's own doubles: the parameter reader gets
  // back exactly what the fit found, so a run with it scores as the fit did.
  const fit::FitResult direct = fit::FitCoefficients(x, g, 2);
  ASSERT_TRUE(direct.ok);
  EXPECT_TRUE(o.out.starts_with("SOIL ")) << o.out;
  EXPECT_NE(o.out.find("  // fitted by qsf-fit to measured.csv (G_obs, Q), 140 steps\n"),
            std::string::npos)
      << o.out;
  // The program's whole output is read as a parameter file, so this also shows that its comment
  // lines do not disturb the reader and that exactly one set comes out.
  ParameterLibrary library;
  ASSERT_TRUE(ParseParameterFile(o.out, library));
  ASSERT_EQ(library.list(LandCoverClass::SOIL).size(), 1u);
  // Exact equality holds between two fits of the same doubles. The known coefficient on the next
  // line is only approached, so it gets a tolerance.
  EXPECT_EQ(library.list(LandCoverClass::SOIL)[0], direct.set);
  EXPECT_NEAR(direct.set.a1, 0.36, 1e-9);
  EXPECT_NE(o.out.find("\n// standard errors: a1 "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("// R2 = 1.000, RMSE = 0.00 W m-2"), std::string::npos);
  EXPECT_NE(o.out.find("left out: 4 at the ends"), std::string::npos);
  // Every line is a set or a comment: the output can go into a parameter file.
  std::istringstream lines(o.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.starts_with("SOIL ") || line.starts_with("//")) << line;
    EXPECT_LT(line.size(), 254u);
  }

  // Columns by index give the same; unknown names and bad options do not run.
  EXPECT_EQ(Fit({"--flux", "1", "--g", "2", "--tag", "SOIL", "measured.csv"}).out, o.out);
  // Column names have to match in full: the file has G_obs, and G alone does not find it. This is
  // found only after reading the file, so the status is 1, while the malformed commands below give
  // 2.
  o = Fit({"--g", "G", "measured.csv"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("--g: no column named \"G\""), std::string::npos) << o.err;
  EXPECT_EQ(Fit({"--steps-per-day", "12", "measured.csv"}).status, 2);
  EXPECT_EQ(Fit({"--plot", "x.svg", "measured.csv"}).status, 2);
  EXPECT_EQ(Fit({}).status, 2);
  o = Fit({"no-such.csv"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "qsf-fit: cannot read no-such.csv: No such file or directory\n");
}

// Markers of a gap in other formats are read as a run reads them, with a
// warning; --missing makes them gaps.
TEST_F(CliTest, FitReadsMissingMarkersOnlyWhenNamed) {
  std::string text = "Date,Q,G\n--,W m-2,W m-2\n";
  for (int k = 0; k < 4 * 48; ++k) {
    const double x = k % 48 >= 12 && k % 48 <= 36 ? 400 * std::sin((k % 48 - 12) * M_PI / 24) : -50;
    // G is a straight line in the flux, so the fit is perfect once the markers are out of the way.
    // Any marker read as a number spoils it, and the R2 line tells the two cases apart.
    const double g = 0.3 * x - 20;
    char row[96];
    std::snprintf(row, sizeof row, "t%d,%.17g,", k, x);
    text += row + (k % 40 == 7 ? std::string("-9999") : k == 100 ? "NA" : std::to_string(g)) + "\n";
  }
  WriteBytes(dir_ / "m.csv", text);
  Outcome o = Fit({"--flux", "Q", "--g", "G", "m.csv"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(
      o.err.starts_with("qsf-fit: warning: m.csv:10: column G: read as a value of -9999, as "
                        "a run reads it; mark missing values with #N/A, or give --missing "
                        "-9999\n"))
      << o.err;
  EXPECT_NE(o.err.find("qsf-fit: warning: m.csv:103: column G: field 'NA' is not wholly a number: "
                       "read as 0"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.out.find("// R2 = 1.000"), std::string::npos) << o.out;
  // The list is separated by commas and covers numbers and words alike. Naming both markers also
  // silences both warnings, so standard error is empty.
  o = Fit({"--flux", "Q", "--g", "G", "--missing", "-9999,NA", "m.csv"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find("// R2 = 1.000"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("// taken as missing through --missing: 0 flux, 6 G\n"), std::string::npos)
      << o.out;
}

// A run of a single set scored against G made from that same set matches to
// the six decimals of the result file, and the plot shows both.
TEST_F(CliTest, FitComparesARunWithTheMeasurements) {
  std::string measured = "Date,Qstar,G_measured\n--,W m-2,W m-2\n";
  std::string input;
  std::vector<double> x;
  for (int k = 0; k < 2 * 48; ++k)
    x.push_back(k % 48 > 14 && k % 48 < 34 ? 25.0 * (k % 48 - 14) : -55);
  // One gap in the flux at step 40. It also removes G at steps 38 and 42, which reach two steps to
  // either side, so three steps have no modelled value.
  x[40] = MISSING_VALUE;
  std::vector<double> g;
  ComputeClassFlux({0.32, 0.54, -27.4}, x, 2, g);
  for (size_t k = 0; k < x.size(); ++k) {
    char row[128];
    // Step k ends up on day 1 + k / 48, so k = 1 is labelled 2021/06/01 00:30, the row altered
    // further down. Where G has no value the file gets a plain 0. These rows do not spoil the
    // score because the run has no value there either.
    std::snprintf(row, sizeof row, "2021/06/%02zu %02zu:%02zu,%s,%.17g\n", 1 + k / 48, k % 48 / 2,
                  30 * (k % 2), IsMissing(x[k]) ? "#N/A" : std::to_string(x[k]).c_str(),
                  IsMissing(g[k]) ? 0.0 : g[k]);
    measured += row;
  }
  WriteBytes(dir_ / "site.csv", measured);
  WriteBytes(dir_ / "grass.prm.txt", "GRASS 0.32 0.54 -27.4\n");
  // The whole surface is grass and the parameter file holds a single set, so every bootstrap
  // member draws the same set and the ensemble mean is simply the G of that set. Three members are
  // therefore enough.
  WriteBytes(dir_ / "grass.set.txt",
             "PRM_file:grass.prm.txt\nVEG_FRAC:0\nGRASS_FRAC:1\nPAVE_FRAC:0\nBUILD_FRAC:0\n"
             "SOIL_FRAC:0\nDetailedVegetation:1\nBootstrapNum:3\nRunPerDayRadio:1\n");
  // Run is called directly because Batch would start in the example folder, while these files are
  // in the temporary one.
  Outcome o = Run(QSF_BATCH_PROGRAM, {"grass.set.txt", "site.csv", Out()}, dir_);
  ASSERT_EQ(o.status, 0) << o.err;

  const std::string result = site_.OutFile(kStepFileSuffix);
  // The text before the equals sign names the run in the table and in the legend. The last call of
  // this test gives a bare path instead.
  o = Fit({"--compare", "grass=" + result, "--plot", "compare.svg", "site.csv"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out.starts_with("modelled mean G against G_measured of site.csv, W m-2\n"))
      << o.out;
  // 96 steps less the missing flux step and the two whose stencil ends on it.
  const size_t row = o.out.find("\ngrass ");
  ASSERT_NE(row, std::string::npos) << o.out;
  long steps = 0;
  // The starting values lie outside the limits checked below, so a number that was not read cannot
  // pass for a good score.
  double bias = 1, rmse = 1, r = 0;
  ASSERT_EQ(std::sscanf(o.out.c_str() + row, "\ngrass %ld %lf %lf %lf", &steps, &bias, &rmse, &r),
            4);
  EXPECT_EQ(steps, 93);
  // The result file has six decimals, so rounding alone shifts a value by up to 0.0000005, within
  // this limit.
  EXPECT_LT(std::fabs(bias), 1e-6);
  EXPECT_LT(rmse, 1e-6);
  EXPECT_NEAR(r, 1, 1e-9);
  const std::string svg = ReadBytes(dir_ / "compare.svg");
  EXPECT_NE(svg.find(">measured</text>"), std::string::npos);
  EXPECT_NE(svg.find(">grass</text>"), std::string::npos);

  // Rows that do not line up are refused.
  std::string shifted = measured;
  // One label moves by a minute while the number of rows stays the same, so only a comparison of
  // the labels themselves can notice it. The replaced text has 16 characters, the length of a full
  // label.
  shifted.replace(shifted.find("2021/06/01 00:30"), 16, "2021/06/01 00:31");
  WriteBytes(dir_ / "shifted.csv", shifted);
  o = Fit({"--compare", result, "shifted.csv"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("row 2 is labelled '2021/06/01 00:30', the measured row '2021/06/01 00:31'"),
            std::string::npos)
      << o.err;
}

// --sites runs every line in one process: each site writes what a lone run
// of its line writes, byte for byte, whatever ran beside it; a failing site
// is reported under its line and the others still run; the summary, the
// exit status and the log say which failed.
TEST_F(CliTest, BatchSitesRunsEveryLineAsALoneRunWould) {
  // From the top of the tree, as the list of examples/many-sites is meant.
  const fs::path top = SourceDir();
  const std::string input = "examples/urban-year/urban-year.csv";
  const std::string list = (dir_ / "sites.txt").string();
  const std::string out = (dir_ / "sites").string();
  const std::string missing = (dir_ / "missing.set.txt").string();
  WriteBytes(list,
             "# site list\n"
             "examples/many-sites/compact.set.txt " +
                 input + " " + out +
                 "/compact\n"
                 "\n"
                 "just two\r\n" +
                 missing + "\t" + input + "\t" + out +
                 "/missing\r\n"
                 "examples/many-sites/open.set.txt " +
                 input + " " + out +
                 "/open\n"
                 "examples/many-sites/waterfront.set.txt " +
                 input + " " + out + "/waterfront\n" + "examples/many-sites/open.set.txt " + input +
                 " " + out + "/compact\n");
  const std::string log = (dir_ / "sites.tsv").string();
  const Outcome o =
      Run(QSF_BATCH_PROGRAM,
          {"--bootstrap", "30", "--threads", "2", "--sites", list, "--sites-log", log}, top);
  EXPECT_EQ(o.status, 1);
  const std::string err = WithoutWarnings(o.err);
  for (const std::string& line :
       {list + ":4: qsf-batch: the line holds 2 field(s), not SETTINGS INPUT OUTDIR\n",
        list + ":5: Cannot open " + missing + ": No such file or directory\n",
        list + ":2: QSF successfully done.\n", list + ":6: QSF successfully done.\n",
        list + ":7: QSF successfully done.\n",
        list + ":8: qsf-batch: the line writes the same files as line 2 (the same OUTPUT_DIR and "
               "input name)\n"}) {
    EXPECT_NE(err.find(line), std::string::npos) << line << " in:\n" << err;
  }
  const std::string summary =
      "qsf-batch: " + list + ": 3 of 6 sites done, 3 failed (lines 4, 5, 8), in ";
  EXPECT_NE(err.find(summary), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(out + "/missing"));

  const std::string table = ReadBytes(log);
  // A row as each site ends: in the order they end.
  EXPECT_TRUE(table.starts_with("line\tinput\toutcome\tseconds\n")) << table;
  EXPECT_NE(table.find("\n2\t" + input + "\tdone\t"), std::string::npos) << table;
  EXPECT_NE(table.find("\n4\t\tbad line\t"), std::string::npos) << table;
  EXPECT_NE(table.find("\n5\t" + input + "\tsettings unreadable\t"), std::string::npos);

  for (const char* site : {"compact", "open", "waterfront"}) {
    SCOPED_TRACE(site);
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    const Outcome lone =
        Run(QSF_BATCH_PROGRAM,
            {"--bootstrap", "30", "--quiet",
             "examples/many-sites/" + std::string(site) + ".set.txt", input, Out()},
            top);
    ASSERT_EQ(lone.status, 0) << lone.err;
    for (const std::string& name : kFourFiles) {
      SCOPED_TRACE(name);
      const std::string alone = ReadBytes(dir_ / "out" / name);
      EXPECT_GT(alone.size(), 50u);  // a header and rows
      EXPECT_TRUE(alone == ReadBytes(fs::path(out) / site / name));
    }
  }

  // --quiet: only what failed, and the summary because something did.
  const Outcome quiet =
      Run(QSF_BATCH_PROGRAM, {"--bootstrap", "30", "--quiet", "--sites", list}, top);
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err.find("QSF successfully done."), std::string::npos) << quiet.err;
  EXPECT_NE(quiet.err.find(summary), std::string::npos) << quiet.err;
}

// The bundled examples stay what their scripts make of them.
TEST_F(CliTest, ExamplesAreCurrent) {
  // The generator writes the committed year again.
  const fs::path year = dir_ / "urban-year.csv";
  // The output goes to the temporary folder, so the committed file is only read. The test needs
  // python3 and fails where it is not installed.
  const std::string command =
      "python3 " + Quote((example_ / "generate.py").string()) + " > " + Quote(year.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(ReadBytes(year) == ReadBytes(example_ / "urban-year.csv"))
      << "examples/urban-year/urban-year.csv is not what generate.py writes";

  // qsf-fit prints the committed fitted set, and both meadow runs go through.
  const fs::path meadow = SourceDir() / "examples" / "meadow-at-neu";
  // Run inside the meadow folder so that the input goes by its bare name. The fit writes that name
  // into its output, and a longer path would no longer match the committed file.
  Outcome o =
      Run(QSF_FIT_PROGRAM,
          {"--flux", "Qstar", "--g", "G_measured", "--tag", "GRASS", "at-neu-2010-07.csv"}, meadow);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, ReadBytes(meadow / "grass-fitted.prm.txt"));
  for (const char* settings : {"meadow.set.txt", "meadow-fitted.set.txt"}) {
    SCOPED_TRACE(settings);
    o = Run(QSF_BATCH_PROGRAM, {settings, "at-neu-2010-07.csv", Out()}, meadow);
    EXPECT_EQ(o.status, 0) << o.err;
    // A month is no year, and the run says so before it goes on.
    EXPECT_EQ(o.err,
              "qsf-batch: warning: at-neu-2010-07.csv:1490: 1488 steps are fewer than one "
              "365-day year (17520 steps): the annual file will have no rows\n"
              "QSF successfully done.\n");
  }
}

// --attribution writes the limit beside the run's own results and changes
// none of the run's files; a failure to write it is exit 1 after them.
TEST_F(CliTest, BatchAttribution) {
  Outcome o = Batch({"--bootstrap", "50", "urban.set.txt", "urban-year.csv", Out()});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> plain;
  for (const std::string& name : kFourFiles) plain.push_back(ReadBytes(dir_ / "out" / name));

  const std::string csv = (dir_ / "attribution.csv").string();
  const std::string svg = (dir_ / "year.svg").string();
  o = Batch({"--bootstrap", "50", "--attribution", csv, "--plot", svg, "urban.set.txt",
             "urban-year.csv", Out()});
  ASSERT_EQ(o.status, 0) << o.err;
  for (std::size_t i = 0; i < kFourFiles.size(); ++i) {
    EXPECT_TRUE(ReadBytes(dir_ / "out" / kFourFiles[i]) == plain[i]) << kFourFiles[i];
  }
  const std::string text = ReadBytes(csv);
  EXPECT_TRUE(text.starts_with(
      "Period,Count,G_limit,G_limit_stdev,TREE_share,GRASS_share,PAVE_share,BLD_share,"
      "SOIL_share,WATER_share,G_ensemble,G_ensemble_stdev,G_mean_stderr,First_step,Last_step,"
      "First_label,Last_label\n"
      "--,--,W m-2,W m-2,1,1,1,1,1,1,W m-2,W m-2,W m-2,--,--,--,--\nday, 1, "))
      << text.substr(0, 300);
  EXPECT_EQ(text.find("step, "), std::string::npos);
  // 365 days and one year; the year's ensemble columns are the annual file's.
  std::size_t days = 0;
  for (std::size_t at = text.find("\nday, "); at != std::string::npos;
       at = text.find("\nday, ", at + 1)) {
    ++days;
  }
  EXPECT_EQ(days, 365u);
  const std::size_t year = text.find("\nyear, 1, ");
  ASSERT_NE(year, std::string::npos);
  const std::string annual = ReadBytes(dir_ / "out" / RunFileName("urban-year", kAnnualFileSuffix));
  const std::string ensemble = annual.substr(annual.rfind("1, ") + 3);  // "mean, stdev\n"
  const std::string row = text.substr(year + 1);
  EXPECT_NE(row.find(", " + ensemble.substr(0, ensemble.size() - 1) + ", "), std::string::npos)
      << row << " vs " << ensemble;
  // Each row names the steps it holds: the year's first and last.
  EXPECT_NE(row.find(", 1, 17520, 2021/01/01 00:00, 2021/12/31 23:30\n"), std::string::npos) << row;
  EXPECT_NE(text.find(", 49, 96, 2021/01/02 00:00, 2021/01/02 23:30\nday, 3, "), std::string::npos);
  // Days 294 and 295 (21 and 22 October) are missing in the input.
  EXPECT_NE(text.find("\nday, 294, -9999.900000, -9999.900000, -9999.900000,"), std::string::npos);
  // How far the run's year lies from the limit, said after the outcome.
  EXPECT_TRUE(o.err.starts_with("QSF successfully done.\nqsf-batch: year 1: mean G "));
  EXPECT_NE(o.err.find(" W m-2 over 50 members, "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(" in the limit, "), std::string::npos) << o.err;
  EXPECT_TRUE(o.err.ends_with(") from it\n")) << o.err;
  const std::string picture = ReadBytes(svg);
  EXPECT_NE(picture.find("where the spread comes from"), std::string::npos);
  EXPECT_NE(picture.find(">Pavement</text>"), std::string::npos);

  o = Batch({"--bootstrap", "5", "--attribution", csv, "--attribution-steps", "urban.set.txt",
             "urban-year.csv", Out()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(ReadBytes(csv).find("\nstep, 17520, "), std::string::npos);
  EXPECT_NE(ReadBytes(csv).find(", 17520, 17520, 2021/12/31 23:30, 2021/12/31 23:30\nday, 1, "),
            std::string::npos);

  fs::remove_all(dir_ / "out");
  fs::create_directories(dir_ / "out");
  o = Batch({"--bootstrap", "5", "--attribution", (dir_ / "nowhere" / "a.csv").string(),
             "urban.set.txt", "urban-year.csv", Out()});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("QSF successfully done.\nqsf-batch: the attribution was not written: "),
            std::string::npos)
      << o.err;
  EXPECT_EQ(OutFiles(), kFourFiles);
  EXPECT_EQ(Batch({"--attribution"}).status, 2);
}

// --title names the result files; sites that share an input file name can
// share a folder.
TEST_F(CliTest, BatchTitle) {
  Outcome o =
      Batch({"--bootstrap", "5", "--title", "north", "urban.set.txt", "urban-year.csv", Out()});
  ASSERT_EQ(o.status, 0) << o.err;
  o = Batch({"--bootstrap", "5", "--title=south", "--plot", (dir_ / "out" / "south.svg").string(),
             "urban.set.txt", "urban-year.csv", Out()});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> both = testing::RunFileNames("north");
  for (const std::string& name : testing::RunFileNames("south")) both.push_back(name);
  both.push_back("south.svg");
  std::sort(both.begin(), both.end());
  EXPECT_EQ(OutFiles(), both);
  EXPECT_NE(ReadBytes(dir_ / "out" / "south.svg").find("south: modelled G"), std::string::npos);
  for (const char* bad : {"--title=", "--title=a/b"}) {
    o = Batch({bad, "urban.set.txt", "urban-year.csv", Out()});
    EXPECT_EQ(o.status, 2) << bad;
  }
}

// A provenance record that cannot be written fails the run after its files
// are written; one that can be names them.
TEST_F(CliTest, BatchProvenance) {
  Outcome o = Batch({"--bootstrap", "5", "--provenance", (dir_ / "nowhere" / "p.json").string(),
                     "urban.set.txt", "urban-year.csv", Out()});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("QSF successfully done.\nqsf-batch: the provenance record was not "
                       "written: "),
            std::string::npos)
      << o.err;
  EXPECT_EQ(OutFiles(), kFourFiles);

  fs::remove_all(dir_ / "out");
  fs::create_directories(dir_ / "out");
  // Given a folder, the program names the record itself, after the input file. Here that is the
  // output folder, so it ends up beside the four result files.
  o = Batch(
      {"--bootstrap", "5", "--provenance-dir", Out(), "urban.set.txt", "urban-year.csv", Out()});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string record = ReadBytes(dir_ / "out" / "urban-year.qsf.provenance.json");
  for (const std::string& name : kFourFiles) {
    // The record holds the paths as the command gave them, which are absolute because Out() is.
    EXPECT_NE(record.find("\"path\": \"" + (dir_ / "out" / name).string() + "\""),
              std::string::npos)
        << name;
  }
  EXPECT_NE(record.find("\"before\": 1,"), std::string::npos);
  EXPECT_NE(record.find("\"BootstrapNum\": 5,"), std::string::npos);

  // A failed run is recorded too, with its outcome.
  o = Batch({"--prm", "missing.prm.txt", "--provenance-dir", Out(), "urban.set.txt",
             "urban-year.csv", Out()});
  EXPECT_EQ(o.status, 1);
  // This record has the same name as the one from the successful run above, so finding the failure
  // in it shows that a new run replaces the old record.
  EXPECT_NE(ReadBytes(dir_ / "out" / "urban-year.qsf.provenance.json")
                .find("\"outcome\": \"stage failed\",\n  \"exit_status\": 1,"),
            std::string::npos);
}

// A flux-network file as it comes, imported and run: the input file the run
// needs, the settings line for its rate, and a run without a warning about
// its layout.
TEST_F(CliTest, ImportAFluxNetworkFileAndRunIt) {
  const fs::path meadow = SourceDir() / "examples" / "meadow-at-neu";
  const std::string month = ReadBytes(meadow / "at-neu-2010-07.csv");
  std::string network = "TIMESTAMP_START,TIMESTAMP_END,SW_IN_F,NETRAD,G_F_MDS,LE_F_MDS\n";
  std::string expected =
      "Date (end of each step; the source file's own time zone),NETRAD,G_F_MDS\n--,W m-2,W m-2\n";
  size_t pos = month.find('\n', month.find('\n') + 1) + 1;
  // Two days, the second with -9999 in the flux, so some steps are missing.
  for (int k = 0; k < 96; ++k) {
    const size_t end = month.find('\n', pos);
    const std::string row = month.substr(pos, end - pos);
    pos = end + 1;
    const std::string label = row.substr(0, row.find(','));
    const std::string q = row.substr(row.find(',') + 1, row.rfind(',') - row.find(',') - 1);
    const std::string g = row.substr(row.rfind(',') + 1);
    auto stamp = [](const std::string& l) {
      return l.substr(0, 4) + l.substr(5, 2) + l.substr(8, 2) + l.substr(11, 2) + l.substr(14, 2);
    };
    const int minutes = 30 * k;  // the step's start from 2010/07/01 00:00
    char start[16];
    std::snprintf(start, sizeof start, "201007%02d%02d%02d", 1 + minutes / 1440,
                  minutes % 1440 / 60, minutes % 60);
    const bool gap = k == 60 || k == 61;
    network += std::string(start) + "," + stamp(label) + ",-9999," + (gap ? "-9999" : q) + "," + g +
               ",-9999\n";
    expected += label + "," + (gap ? "#N/A" : q) + "," + g + "\n";
  }
  WriteBytes(dir_ / "FLX_AT-Neu_FLUXNET2015_FULLSET_HH.csv", network);
  Outcome o = Run(
      QSF_IMPORT_PROGRAM,
      {"--g", "auto", "--settings", "site.set.txt", "--settings-from",
       (meadow / "meadow.set.txt").string(), "FLX_AT-Neu_FLUXNET2015_FULLSET_HH.csv", "site.csv"},
      dir_);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(ReadBytes(dir_ / "site.csv"), expected);
  EXPECT_NE(o.err.find("  steps written    96 at 48 a day (2 days; RunPerDayRadio:1)\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("  flux column      NETRAD: missing 2 (2 -9999)\n"), std::string::npos)
      << o.err;
  const std::string settings = ReadBytes(dir_ / "site.set.txt");
  EXPECT_NE(settings.find("GRASS_FRAC:1.000000\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("RunPerDayRadio:1\n"), std::string::npos);

  // The run reads every step; the only warning left is the short series.
  WriteBytes(dir_ / "run.set.txt", "PRM_file:" + (meadow / "grass-literature.prm.txt").string() +
                                       "\n" + settings.substr(settings.find('\n') + 1));
  o = Run(QSF_BATCH_PROGRAM, {"run.set.txt", "site.csv", Out()}, dir_);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err,
            "qsf-batch: warning: site.csv:98: 96 steps are fewer than one 365-day year (17520 "
            "steps): the annual file will have no rows\nQSF successfully done.\n");
  const std::string hourly = ReadBytes(dir_ / "out" / RunFileName("site", kStepFileSuffix));
  EXPECT_NE(hourly.find("\n61, 2010/07/02 06:30, -9999.900000, -9999.900000\n"), std::string::npos)
      << hourly.substr(0, 400);
}

TEST_F(CliTest, ImportRefusesWithFileLineAndColumn) {
  WriteBytes(dir_ / "flux.csv",
             "TIMESTAMP_START,TIMESTAMP_END,NETRAD\n201001010000,201001010030,1\n"
             "201001010030,201001010100,2\n201001010030,201001010100,3\n");
  // An older file already stands at the target. Its unchanged content further down shows that a
  // refused import does not open or shorten it.
  WriteBytes(dir_ / "site.csv", "kept\n");
  Outcome o = Run(QSF_IMPORT_PROGRAM, {"flux.csv", "site.csv"}, dir_);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "qsf-import: flux.csv:4: column TIMESTAMP_END: the time stamp 2010/01/01 01:00 of line "
            "3 again: duplicate stamps; nothing was written\n");
  EXPECT_EQ(ReadBytes(dir_ / "site.csv"), "kept\n");  // left as it was
  o = Run(QSF_IMPORT_PROGRAM, {"no-such.csv", "site.csv"}, dir_);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "qsf-import: cannot read no-such.csv: No such file or directory\n");
  // The input is now a valid file of one step, so the output folder is the only thing left that
  // can fail.
  WriteBytes(dir_ / "flux.csv",
             "TIMESTAMP_START,TIMESTAMP_END,NETRAD\n201001010000,201001010030,1\n");
  o = Run(QSF_IMPORT_PROGRAM, {"flux.csv", "nowhere/site.csv"}, dir_);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "qsf-import: cannot write nowhere/site.csv: No such file or directory\n");
  // The output name is absent from the first command, and the others have options that do not fit
  // together, an unknown layout and an unknown option. These are usage errors and give 2, unlike
  // the failures above.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"flux.csv"},
                                             {"--step", "15", "--start", "x", "flux.csv", "o.csv"},
                                             {"--layout", "excel", "flux.csv", "o.csv"},
                                             {"--bogus", "flux.csv", "o.csv"}}) {
    EXPECT_EQ(Run(QSF_IMPORT_PROGRAM, args, dir_).status, 2) << args[0];
  }
  o = Run(QSF_IMPORT_PROGRAM, {"--version"}, dir_);
  EXPECT_EQ(o.out, "qsf-import " QSF_VERSION "\n" QSF_VERSION_NOTICE);
}

// --version, the About box, LICENSE, CITATION.cff and CHANGELOG.md name the
// same version and authors.
TEST_F(CliTest, VersionAuthorsAndLicenceAgree) {
  const std::string notice = QSF_VERSION_NOTICE;
  for (const char* program : {QSF_BATCH_PROGRAM, QSF_FIT_PROGRAM, QSF_IMPORT_PROGRAM}) {
    const Outcome o = Run(program, {"--version"}, dir_);
    EXPECT_EQ(o.status, 0);
    // Only the end is compared, because the line begins with the name of the program, which
    // differs between the three.
    EXPECT_TRUE(o.out.ends_with(" " QSF_VERSION "\n" + notice)) << o.out;
  }
  EXPECT_TRUE(notice.starts_with(QSF_AUTHORSHIP "\n"));
  EXPECT_EQ(std::string(QSF_AUTHORSHIP), "Copyright (C) 2026 the QSF authors");
  const std::string licence = ReadBytes(SourceDir() / "LICENSE");
  EXPECT_TRUE(licence.starts_with("MIT License\n\nCopyright (c) 2026 the QSF authors\n"));
  EXPECT_NE(licence.find("CC-BY-4.0"), std::string::npos);
  const std::string citation = ReadBytes(SourceDir() / "CITATION.cff");
  // The version comes from the macro, so raising it without changing CITATION.cff and adding a
  // heading to CHANGELOG.md makes this test fail.
  for (const std::string& line :
       {std::string("cff-version: 1.2.0\n"), std::string("version: \"" QSF_VERSION "\"\n"),
        std::string("license: MIT\n"), std::string("  - name: \"the QSF authors\"\n")}) {
    EXPECT_NE(citation.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(citation.find("repository-code"), std::string::npos);
  EXPECT_NE(ReadBytes(SourceDir() / "CHANGELOG.md").find("\n## " QSF_VERSION " "),
            std::string::npos);
}

// The default thread count follows the CPUs the process may use, and the
// results do not depend on it.
TEST_F(CliTest, BatchThreadsFollowTheUsableCpus) {
  // Builds its own command instead of using Run, because the prefix has to stand unquoted before
  // the program: it can be a tool with options or a variable assignment. It returns the provenance
  // record, where the thread count can be read, and leaves the result files in a folder of their
  // own.
  auto run = [&](const std::string& prefix, const std::string& folder) {
    fs::create_directories(dir_ / folder);
    const std::string command =
        "cd " + Quote(example_.string()) + " && " + prefix + " " + Quote(QSF_BATCH_PROGRAM) +
        " --quiet --bootstrap 3000 --provenance " + Quote((dir_ / folder / "p.json").string()) +
        " urban.set.txt urban-year.csv " + Quote((dir_ / folder).string()) + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadBytes(dir_ / folder / "p.json");
  };
  // One CPU of those this process may use: CPU 0 may be outside a container's set.
  std::string cpu = "0";
  cpu_set_t usable;
  // Process 0 means the caller, and child processes inherit its set, so the CPU found here is also
  // allowed for taskset. If the call fails, the choice stays at CPU 0.
  if (::sched_getaffinity(0, sizeof usable, &usable) == 0) {
    for (int i = 0; i < CPU_SETSIZE; ++i) {
      if (CPU_ISSET(i, &usable)) {
        cpu = std::to_string(i);
        break;
      }
    }
  }
  const std::string pinned = run("taskset -c " + cpu, "pinned");
  EXPECT_NE(pinned.find("\"usable_cpus\": 1,\n    \"threads\": 1\n"), std::string::npos) << pinned;
  // Here the limit comes from the variable alone and the CPU set is left as it is, yet the record
  // has to show the same single thread.
  const std::string slurm = run("SLURM_CPUS_PER_TASK=1", "slurm");
  EXPECT_NE(slurm.find("\"usable_cpus\": 1,\n    \"threads\": 1\n"), std::string::npos) << slurm;
  // The variable is removed in case the test itself runs inside a cluster job that sets it. The
  // record is ignored, since the thread count now depends on the machine.
  run("env -u SLURM_CPUS_PER_TASK", "free");
  // The free run is the reference for the two limited ones. Byte equality shows that splitting
  // 3000 members over more threads changes neither the draws nor the order of summation in a way
  // the files would show.
  for (const std::string& name : kFourFiles) {
    EXPECT_TRUE(ReadBytes(dir_ / "pinned" / name) == ReadBytes(dir_ / "free" / name)) << name;
    EXPECT_TRUE(ReadBytes(dir_ / "slurm" / name) == ReadBytes(dir_ / "free" / name)) << name;
  }
}

}  // namespace
}  // namespace qsf
