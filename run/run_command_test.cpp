/*
 * Whole runs, from settings to outcome box, are made in a temporary site folder on a test platform
 * that records what a user would have seen. The table-driven tests put the fixture back to a known
 * state with SetUp, change one thing, run, and compare the boxes, files and results with the row.
 * Settings, the draw state, earlier results and the platform's records all outlive a run, so they
 * must be reset before a case makes its change. Tests that need the stage of an end, or the inputs
 * themselves, call the read and run stages directly instead of the fixture's Run.
 */
#include "run/run_command.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/afx.h"
#include "platform/platform.h"
#include "run/testing/site_folder.h"
#include "files/forcing_file.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/test_platform.h"

namespace qsf {
namespace {

namespace fs = std::filesystem;

// The text is turned into a std::string so that a literal works too. A failure evaluates it a
// second time for the message, so pass nothing with side effects.
#define EXPECT_CONTAINS(text, part) \
  EXPECT_NE(std::string(text).find(part), std::string::npos) << "in: " << (text)

using qsf::testing::ReadBytes;
using qsf::testing::WriteBytes;

// Two days at 24 steps a day, one missing step.
std::string ForcingText() {
  // Two header lines, names then units, come before the rows.
  std::string text = "Date,Qstar\n--,W m-2\n";
  for (int t = 0; t < 48; ++t) {
    const int hour = t % 24;
    // Hours 6 to 18 climb from 40 to 520; the other hours are negative, from -50 at hour 0 to -73
    // at hour 23.
    const double q = hour >= 6 && hour <= 18 ? 40.0 * (hour - 5) : -50.0 - hour;
    // The day is pasted after a fixed 0, so t / 24 gives 01 and 02 here; a series of ten days or
    // more would need other padding.
    text += "2021/06/0" + std::to_string(1 + t / 24) + " " + std::to_string(hour) + ":00,";
    // Step 30 is hour 6 of the second day (30 - 24), which would otherwise hold 40. The row stays
    // in the file with its date, so the series still has 48 steps.
    text += t == 30 ? std::string("#N/A") : std::to_string(q);
    text += "\n";
  }
  return text;
}

// Several sets per class, so that successive runs draw differently.
constexpr const char* kParameters =
    "// tag a1 a2 a3\n"
    "VEG 0.11 0.11 -12.3\n"
    "VEG 0.32 0.54 -27.4\n"
    "PAVE 0.81 0.10 -79.9\n"
    "PAVE 0.36 0.23 -19.3\n"
    "PAVE 0.64 0.32 -43.6\n"
    "BLD 0.17 0.10 -17.0\n"
    "BLD 0.44 0.57 -28.9\n"
    "SOIL 0.38 0.56 -27.3\n"
    "SOIL 0.33 0.07 -34.9\n"
    "TREE 0.11 0.11 -12.3\n"
    "GRASS 0.32 0.54 -27.4\n"
    "CROP 0.32 0.54 -27.4\n";

// Holds all that one run reads and changes. Members are public because the tables' lambdas take a
// RunCommandTest&, and a test's derived class could not reach protected members through a
// reference to its base.
class RunCommandTest : public ::testing::Test {
 public:  // the case tables arrange the fixture from outside
  // The framework calls this once per test, and the table loops call it again for each row. It
  // does not touch platform_, so loops clear the recorded messages, wait calls and faults
  // themselves.
  void SetUp() override {
    // emplace destroys the earlier folder object before it builds the next, so a row that removed
    // or rewrote a file does not affect the row after it.
    site_.emplace(ForcingText(), kParameters);
    settings_ = site_->Settings();
    settings_.runPerDayChoice = 0;
    settings_.bootstrapCount = 20;
    library_.clear();
    results_.clear();
    // Draws come from a generator whose state carries over between runs; a fixed start makes runs
    // repeatable and lets a test see whether anything was drawn.
    testing::SetDrawState(1);
    // A single entry cannot be mistaken for a finished run on this input, which gives 48.
    results_.stepMean = {42};  // a previous run's results
  }

  // Goes through the overload that gathers, shows the wait cursor and reads the files itself. The
  // RunEnd it gets converts to its outcome, so the stage is lost here; tests of the stage call the
  // other overload.
  RunOutcome Run(const std::function<void()>& gather = {}, const RunOptions& options = {}) {
    return RunCommand(settings_, library_, results_, gather, options);
  }
  std::vector<std::string> OutFiles() const { return site_->OutFiles(); }
  bool ResultsUnchanged() const {
    // Both parts count: the marker must still be there and no daily means may have been added, so
    // a partly filled result is noticed as well.
    return results_.stepMean == std::vector<double>{42} && results_.dailyMean.empty();
  }

  platform::TestPlatform platform_;
  std::optional<testing::SiteFolder> site_;  // made anew by each SetUp
  RunSettings settings_;
  ParameterLibrary library_;
  ResultSeries results_;
};

// Lists are compared with OutFiles as whole vectors, so an extra file in the folder fails a test
// just as a missing one does.
const std::vector<std::string> kAllFour = testing::RunFileNames("site");

// Checks run before any file is touched; the first failing one is the only box.
TEST_F(RunCommandTest, ChecksInOrder) {
  struct Case {
    const char* what;
    std::function<void(RunSettings&)> change;
    std::vector<std::string> messages;
  };
  // The site's own fractions sum to 1 with VEG at 0.11. VEG at 0.2 therefore gives 1.09, VEG at
  // 0.1111 gives 1.0011, which is 0.0001 past the tolerance, and leaving VEG out for the detailed
  // classes gives 0.89. A sum that is not a number must fail too, and its text is nan whatever the
  // sign.
  const Case cases[] = {
      {"all three paths empty",
       [](RunSettings& s) { s.inputPath = s.parameterPath = s.outputDir = ""; },
       {"Set input file."}},
      {"parameter and output paths empty",
       [](RunSettings& s) { s.parameterPath = s.outputDir = ""; },
       {"Set input setting file."}},
      {"output path empty", [](RunSettings& s) { s.outputDir = ""; }, {"Set output directory."}},
      {"VEG 0.2",
       [](RunSettings& s) { s.fractionOf(LandCoverClass::VEG) = 0.2; },
       {"Sum of landcover fraction is not 1.0.\n [Sum : 1.090000]"}},
      {"just over the tolerance",
       [](RunSettings& s) { s.fractionOf(LandCoverClass::VEG) = 0.1111; },
       {"Sum of landcover fraction is not 1.0.\n [Sum : 1.001100]"}},
      {"detailed vegetation counts TREE, GRASS, CROP, not VEG",
       [](RunSettings& s) { s.detailedVegetation = 1; },
       {"Sum of landcover fraction is not 1.0.\n [Sum : 0.890000]"}},
      {"VEG not a number",
       [](RunSettings& s) { s.fractionOf(LandCoverClass::VEG) = std::nan(""); },
       {"Sum of landcover fraction is not 1.0.\n [Sum : nan]"}},
      {"WATER not a number",
       [](RunSettings& s) { s.fractionOf(LandCoverClass::WATER) = -std::nan(""); },
       {"Sum of landcover fraction is not 1.0.\n [Sum : nan]"}},
      {"TREE not a number with detailed vegetation",
       [](RunSettings& s) {
         s.detailedVegetation = 1;
         s.fractionOf(LandCoverClass::TREE) = std::nan("");
       },
       {"Sum of landcover fraction is not 1.0.\n [Sum : nan]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp comes before the change, since it would overwrite settings_ with the site's.
    SetUp();
    platform_.messages.clear();
    platform_.waitCalls.clear();
    c.change(settings_);
    EXPECT_EQ(Run(), RunOutcome::kCheckFailed);
    EXPECT_EQ(platform_.messages, c.messages);
    // A run stopped by a check still has to end the wait cursor it began.
    EXPECT_EQ(platform_.waitCalls, (std::vector<std::string>{"begin", "end"}));
    EXPECT_TRUE(OutFiles().empty());
    EXPECT_TRUE(ResultsUnchanged());
    // The state SetUp gave is still there, so a rejected run uses up no draws and the next good
    // run gives the numbers it would have given anyway.
    EXPECT_EQ(testing::DrawState(), 1u);
  }
}

// Sums within 0.001 of 1 pass and the run goes all the way.
TEST_F(RunCommandTest, SumsThatPass) {
  struct Case {
    const char* what;
    std::function<void(RunSettings&)> change;
  };
  // With detailed vegetation, 0.05 + 0.03 + 0.03 takes the place of VEG's 0.11, so VEG may hold
  // 0.7 or no number at all without entering the sum. BLD is 0.62 in the site, so 0.6195 and
  // 0.6205 move the sum by 0.0005 to either side of 1, half the tolerance.
  const Case cases[] = {
      {"defaults", [](RunSettings&) {}},
      {"detailed vegetation, whatever VEG holds",
       [](RunSettings& s) {
         s.detailedVegetation = 1;
         s.fractionOf(LandCoverClass::TREE) = 0.05;
         s.fractionOf(LandCoverClass::GRASS) = 0.03;
         s.fractionOf(LandCoverClass::CROP) = 0.03;
         s.fractionOf(LandCoverClass::VEG) = 0.7;
       }},
      {"detailed vegetation, VEG not a number",
       [](RunSettings& s) {
         s.detailedVegetation = 1;
         s.fractionOf(LandCoverClass::TREE) = 0.11;
         s.fractionOf(LandCoverClass::VEG) = std::nan("");
       }},
      {"0.9995", [](RunSettings& s) { s.fractionOf(LandCoverClass::BLD) = 0.6195; }},
      {"1.0005", [](RunSettings& s) { s.fractionOf(LandCoverClass::BLD) = 0.6205; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    platform_.messages.clear();
    platform_.waitCalls.clear();
    c.change(settings_);
    EXPECT_EQ(Run(), RunOutcome::kSucceeded);
    EXPECT_EQ(platform_.messages, std::vector<std::string>{"QSF successfully done."});
    EXPECT_EQ(platform_.waitCalls, (std::vector<std::string>{"begin", "end"}));
    EXPECT_EQ(OutFiles(), kAllFour);
    // The missing step keeps its place in the step means: 48 rows in, 48 entries out, and 48 / 24
    // gives the two daily means.
    EXPECT_EQ(results_.stepMean.size(), 48u);
    EXPECT_EQ(results_.dailyMean.size(), 2u);
  }
}

// The stages in order: each failure shows the stage's own report (if any)
// and then the run's message; only what was written before the failure exists.
TEST_F(RunCommandTest, StagesInOrder) {
  struct Case {
    const char* what;
    std::function<void(RunCommandTest&)> arrange;
    std::vector<std::string> messages;  // "*text" matches a message containing text
    // The two files that cannot be opened for reading are reported on standard output, not in a
    // box of their own, so this text is checked apart from the messages.
    std::string standardOutput;
    std::vector<std::string> files;
    // True from the ensemble onwards: a run whose files cannot be written has already put its new
    // results in place.
    bool resultsChange;
  };
  // Rows follow the run's order: input, parameters, result files, settings echo. The bad parameter
  // line is the third of its file, as the comment line counts, and has two numbers where a set
  // needs three.
  const Case cases[] = {
      {"input path of blanks passes the checks",
       [](RunCommandTest& t) { t.settings_.inputPath = " "; },
       {"Fail in opening input file."},
       "Input file could not opened.\n",
       {},
       false},
      {"input file missing",
       [](RunCommandTest& t) { fs::remove(t.site_->inputPath()); },
       {"Fail in opening input file."},
       "Input file could not opened.\n",
       {},
       false},
      {"parameter file missing",
       [](RunCommandTest& t) { fs::remove(t.site_->parameterPath()); },
       {"Fail in setting input file."},
       "Input parameter file could not opened.\n",
       {},
       false},
      {"bad parameter line",
       [](RunCommandTest& t) {
         WriteBytes(t.site_->parameterPath(), "// sets\nVEG 0.11 0.11 -12.3\nBLD 0.17 0.10\n");
       },
       {"In consistent parameter num. [line : 3;  Num : 2]", "Fail in setting input file."},
       "",
       {},
       false},
      {"output folder missing",
       [](RunCommandTest& t) { t.settings_.outputDir = *t.site_ / "nowhere"; },
       {"Output file could not opened.\n", "Fail in writing output file."},
       "",
       {},
       true},
      {"settings echo cannot be written",
       [](RunCommandTest& t) {
         // The fault is tied to the echo's suffix, so the three result files are written first and
         // stay in the folder when the echo fails.
         t.platform_.faults.pathContains = kSettingsEchoSuffix;
         t.platform_.faults.failOpen = true;
       },
       {"*site" + std::string(kSettingsEchoSuffix), "Fail in writing setting file."},
       "",
       testing::ResultFileNames("site"),
       true},
      {"settings echo fails on commit",
       [](RunCommandTest& t) {
         // Here the echo fails only when it is committed; the expected files still leave it out,
         // so no half-made echo may remain under its final name.
         t.platform_.faults.pathContains = kSettingsEchoSuffix;
         t.platform_.faults.failCommit = true;
       },
       {"*site" + std::string(kSettingsEchoSuffix), "Fail in writing setting file."},
       "",
       testing::ResultFileNames("site"),
       true},
      {"typed input path: files named by an empty title",
       [](RunCommandTest& t) { t.settings_.fileTitle = ""; },
       {"QSF successfully done."},
       "",
       testing::RunFileNames(""),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // Faults set by an earlier row would otherwise still strike the echo of this one.
    platform_.ResetFaults();
    platform_.messages.clear();
    platform_.standardOutput.clear();
    platform_.waitCalls.clear();
    c.arrange(*this);
    const RunOutcome outcome = Run();
    // The last box tells the outcome, so the table needs no column for it; every other ending in
    // this table is a failed stage.
    EXPECT_EQ(outcome, c.messages.back() == "QSF successfully done." ? RunOutcome::kSucceeded
                                                                     : RunOutcome::kStageFailed);
    // The loop below indexes both lists by the table's count, so a difference in size has to end
    // the test here.
    ASSERT_EQ(platform_.messages.size(), c.messages.size())
        << ::testing::PrintToString(platform_.messages);
    for (size_t i = 0; i < c.messages.size(); ++i) {
      if (c.messages[i].starts_with("*")) {
        EXPECT_CONTAINS(platform_.messages[i], c.messages[i].substr(1));
      } else {
        EXPECT_EQ(platform_.messages[i], c.messages[i]);
      }
    }
    EXPECT_EQ(platform_.standardOutput, c.standardOutput);
    EXPECT_EQ(platform_.waitCalls, (std::vector<std::string>{"begin", "end"}));
    if (fs::exists(site_->outDir())) {
      EXPECT_EQ(OutFiles(), c.files);
    }
    EXPECT_EQ(!ResultsUnchanged(), c.resultsChange);
  }
}

// The library holds what the parameter file held, even after a rejected line.
TEST_F(RunCommandTest, LibraryKeepsSetsBeforeARejectedLine) {
  WriteBytes(site_->parameterPath(), "VEG 0.11 0.11 -12.3\nPAVE 1 2\nBLD 0.17 0.10 -17.0\n");
  EXPECT_EQ(Run(), RunOutcome::kStageFailed);
  EXPECT_EQ(library_.list(LandCoverClass::VEG), (std::vector<CoefficientSet>{{0.11, 0.11, -12.3}}));
  EXPECT_TRUE(library_.list(LandCoverClass::BLD).empty());
}

TEST_F(RunCommandTest, SuccessWritesTheRunsSettingsAsEcho) {
  settings_.bootstrapCount = 7;
  ASSERT_EQ(Run(), RunOutcome::kSucceeded);
  const std::string echo = site_->ReadOut(kSettingsEchoSuffix);
  // The files on disk have the platform's line ends, so expected text written with \n is converted
  // before it is compared.
  const auto onDisk = [](const std::string& text) { return platform::ToPlatformLineEnds(text); };
  EXPECT_CONTAINS(echo, onDisk("PRM_file:" + settings_.parameterPath + "\n"));
  EXPECT_CONTAINS(echo, onDisk("BootstrapNum:7\n"));
  EXPECT_CONTAINS(echo, onDisk("RunPerDayRadio:0\n"));
  const std::string hourly = site_->ReadOut(kStepFileSuffix);
  // Two header lines come first, then rows counted from 1 with a space after each comma.
  EXPECT_TRUE(
      hourly.starts_with(onDisk("Count,Date,G,G_stdev\n--,--,W m-2,W m-2\n1, 2021/06/01 0:00, ")))
      << hourly.substr(0, 80);
}

// The draws go on from run to run; a fresh start of the generator gives the
// first run again, byte for byte.
TEST_F(RunCommandTest, DrawsContinueAcrossRuns) {
  ASSERT_EQ(Run(), RunOutcome::kSucceeded);
  const std::string first = site_->ReadOut(kStepFileSuffix);
  const std::uint32_t after = testing::DrawState();
  EXPECT_NE(after, 1u);
  ASSERT_EQ(Run(), RunOutcome::kSucceeded);
  const std::string second = site_->ReadOut(kStepFileSuffix);
  // This relies on the parameter sets: with one set per class there would be nothing to choose
  // between, and both runs could write the same numbers.
  EXPECT_NE(first, second);
  EXPECT_NE(testing::DrawState(), after);
  testing::SetDrawState(1);
  ASSERT_EQ(Run(), RunOutcome::kSucceeded);
  EXPECT_EQ(site_->ReadOut(kStepFileSuffix), first);
}

// A framework exception ends the run at once: the wait cursor ends, the
// framework's report is the only box, the previous results stay.
TEST_F(RunCommandTest, ExceptionsEndTheRun) {
  struct Case {
    const char* what;
    std::function<void()> gather;
    RunOptions options;
    RunOutcome outcome;
    std::string message;
  };
  RunOptions throwing;
  // Throws from within the ensemble's own progress call, so the exception starts in the middle of
  // the computation instead of before the stages.
  throwing.ensemble.progress = [](int, int) { throw std::bad_alloc(); };
  const Case cases[] = {
      {"out of memory while gathering",
       [] { throw std::bad_alloc(); },
       {},
       RunOutcome::kOutOfMemory,
       "Out of memory."},
      {"out of memory inside the ensemble",
       {},
       throwing,
       RunOutcome::kOutOfMemory,
       "Out of memory."},
      {"framework memory exception",
       [] { throw CMemoryException(); },
       {},
       RunOutcome::kOutOfMemory,
       "Out of memory."},
      {"file exception",
       [] {
         throw CFileException(platform::IoStatus::Error(platform::IoStatus::Code::kReadFailed,
                                                        "/x/y", "Input/output error"));
       },
       {},
       RunOutcome::kStageFailed,
       "Cannot read /x/y: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    settings_.bootstrapCount = 2000;  // long enough for the progress report
    platform_.messages.clear();
    platform_.waitCalls.clear();
    // The memory exceptions end as kOutOfMemory and the file exception as kStageFailed, with the
    // system's reason in its text.
    EXPECT_EQ(Run(c.gather, c.options), c.outcome);
    EXPECT_EQ(platform_.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(platform_.waitCalls, (std::vector<std::string>{"begin", "end"}));
    EXPECT_TRUE(OutFiles().empty());
    // This holds for the throw inside the ensemble too: results_ must not be left partly filled.
    EXPECT_TRUE(ResultsUnchanged());
  }
  // The program goes on: the next run works.
  platform_.messages.clear();
  // No SetUp here on purpose: the run uses the settings, folder and generator just as the last
  // exception left them.
  EXPECT_EQ(Run(), RunOutcome::kSucceeded);
  EXPECT_EQ(platform_.messages, std::vector<std::string>{"QSF successfully done."});
}

// The outcome box goes through the caller's report with the outcome it
// tells; the stages' own boxes still go straight to the user.
TEST_F(RunCommandTest, TheOutcomeBoxGoesThroughTheReport) {
  struct Case {
    const char* what;
    std::function<void(RunCommandTest&)> arrange;
    RunOutcome outcome;
    std::string message;
    std::vector<std::string> boxes;  // shown directly
  };
  const Case cases[] = {
      {"success", [](RunCommandTest&) {}, RunOutcome::kSucceeded, "QSF successfully done.", {}},
      {"check",
       [](RunCommandTest& t) { t.settings_.outputDir = ""; },
       RunOutcome::kCheckFailed,
       "Set output directory.",
       {}},
      {"stage",
       [](RunCommandTest& t) { t.settings_.outputDir = *t.site_ / "nowhere"; },
       RunOutcome::kStageFailed,
       "Fail in writing output file.",
       {"Output file could not opened.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    platform_.messages.clear();
    c.arrange(*this);
    std::vector<std::pair<RunOutcome, std::string>> reported;
    // The message arrives as a view, so it is copied into a string before the call returns.
    // Collecting a list shows that the report is called exactly once.
    const RunOutcome outcome =
        RunCommand(settings_, library_, results_, {}, {},
                   [&](RunOutcome o, std::string_view m) { reported.emplace_back(o, m); });
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(reported, (std::vector<std::pair<RunOutcome, std::string>>{{c.outcome, c.message}}));
    // The outcome text must not appear here as well: with a report given, only the stages' own
    // boxes reach the platform.
    EXPECT_EQ(platform_.messages, c.boxes);
  }
}

// Another run's read of the input stands in for reading it: the same files
// as a run that reads it, and the input file is not opened again.
TEST_F(RunCommandTest, ASharedInputStandsInForTheInputFile) {
  ASSERT_EQ(Run(), RunOutcome::kSucceeded);
  const std::string hourly = site_->ReadOut(kStepFileSuffix);
  const std::string daily = site_->ReadOut(kDailyFileSuffix);

  // The bytes are a temporary that lives until the end of this statement, long enough for the
  // parse. The rate has to be that of the settings, because the findings are made for one rate.
  const InputFile shared =
      ReadInputBytes(site_->inputPath(), ReadBytes(site_->inputPath()), settings_.stepsPerDay());
  fs::remove(site_->inputPath());
  // Without this the comparison below could read the first run's file and pass although nothing
  // new was written.
  fs::remove(site_->OutFile(kStepFileSuffix));
  // The first run started from state 1 as well; the same draws are what make the files equal.
  testing::SetDrawState(1);
  platform_.messages.clear();
  const RunInputs inputs = ReadRunInputs(settings_, {}, {}, &shared);
  EXPECT_EQ(RunCommand(settings_, inputs, results_), RunOutcome::kSucceeded);
  EXPECT_EQ(platform_.messages, std::vector<std::string>{"QSF successfully done."});
  EXPECT_EQ(site_->ReadOut(kStepFileSuffix), hourly);
  EXPECT_EQ(site_->ReadOut(kDailyFileSuffix), daily);
  // The rows are shared by pointer, not copied, which is what keeps many sites on one input to a
  // single series.
  EXPECT_EQ(inputs.forcing.get(), shared.forcing.get());
}

// Every end names its stage, which is how front ends tell failures apart;
// a library with no set for any class of the run fails at the parameters
// with its own line before the stage's message.
TEST_F(RunCommandTest, EachEndNamesItsStage) {
  struct Case {
    const char* what;
    std::function<void(RunCommandTest&)> arrange;
    RunStage stage;
    std::vector<std::string> messages;
  };
  // In the row with WATER and TREE the file does hold sets, but WATER has no fraction above 0 and
  // TREE does not take part while detailed vegetation is off, so it ends like an empty file. A
  // star alone accepts any text for that box.
  const Case cases[] = {
      {"succeeds", [](RunCommandTest&) {}, RunStage::kDone, {"QSF successfully done."}},
      {"no input path",
       [](RunCommandTest& t) { t.settings_.inputPath.clear(); },
       RunStage::kCheck,
       {"Set input file."}},
      {"no parameter path",
       [](RunCommandTest& t) { t.settings_.parameterPath.clear(); },
       RunStage::kCheck,
       {"Set input setting file."}},
      {"input missing",
       [](RunCommandTest& t) { fs::remove(t.site_->inputPath()); },
       RunStage::kInput,
       {"Fail in opening input file."}},
      {"parameter file missing",
       [](RunCommandTest& t) { fs::remove(t.site_->parameterPath()); },
       RunStage::kParameters,
       {"Fail in setting input file."}},
      {"a bad set line",
       [](RunCommandTest& t) { WriteBytes(t.site_->parameterPath(), "VEG 1 2 3\nBLD 1 2\n"); },
       RunStage::kParameters,
       {"In consistent parameter num. [line : 2;  Num : 2]", "Fail in setting input file."}},
      {"an empty parameter file",
       [](RunCommandTest& t) { WriteBytes(t.site_->parameterPath(), ""); },
       RunStage::kParameters,
       {std::string(run_messages::kNoSets), "Fail in setting input file."}},
      {"sets only of a class with no share",
       [](RunCommandTest& t) { WriteBytes(t.site_->parameterPath(), "WATER 1 2 3\nTREE 1 2 3\n"); },
       RunStage::kParameters,
       {std::string(run_messages::kNoSets), "Fail in setting input file."}},
      {"output folder gone",
       [](RunCommandTest& t) { fs::remove_all(t.site_->outDir()); },
       RunStage::kResults,
       {"*", "Fail in writing output file."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    platform_.messages.clear();
    c.arrange(*this);
    // Reading reports nothing itself, so even with an empty path or a missing file this returns,
    // and RunCommand then shows the failure in its turn.
    const RunInputs inputs = ReadRunInputs(settings_, {});
    const RunEnd end = RunCommand(settings_, inputs, results_);
    EXPECT_EQ(end.stage, c.stage);
    EXPECT_EQ(end.outcome == RunOutcome::kSucceeded, c.stage == RunStage::kDone);
    ASSERT_EQ(platform_.messages.size(), c.messages.size())
        << ::testing::PrintToString(platform_.messages);
    for (size_t i = 0; i < c.messages.size(); ++i) {
      if (c.messages[i] != "*") {
        EXPECT_EQ(platform_.messages[i], c.messages[i]);
      }
    }
    // A failure in writing comes after the ensemble, so results_ has changed by then, and that row
    // has removed the folder OutFiles would list.
    if (c.stage != RunStage::kDone && c.stage != RunStage::kResults) {
      EXPECT_TRUE(OutFiles().empty());
      EXPECT_TRUE(ResultsUnchanged());
    }
  }
}

// RunOptions reach the run whichever way it is called: a strict run stops
// at a warning of the checks before anything is written, the members and
// parameter-file overrides replace the settings' own.
TEST_F(RunCommandTest, OptionsReachTheRun) {
  // Two days: fewer than a year, a warning.
  const long warnings = checks::CountWarnings(ReadRunInputs(settings_, {}).findings);
  // Without a warning the strict run below would have no reason to stop, and its failure would be
  // hard to read.
  ASSERT_GT(warnings, 0);
  RunOptions strict;
  strict.strict = true;
  EXPECT_EQ(Run({}, strict), RunOutcome::kCheckFailed);
  EXPECT_EQ(platform_.messages, std::vector<std::string>{StrictStopMessage(warnings)});
  EXPECT_TRUE(OutFiles().empty());
  EXPECT_TRUE(ResultsUnchanged());

  platform_.messages.clear();
  RunOptions overrides;
  overrides.members = 3;
  overrides.parameterPath = site_->parameterPath();
  // No such file is made, so the run can succeed only if the override replaces this path before
  // the files are read.
  settings_.parameterPath = "elsewhere.prm.txt";
  EXPECT_EQ(Run({}, overrides), RunOutcome::kSucceeded);
  // The override is written into the caller's settings, 20 becoming 3, which is why the echo shows
  // it too.
  EXPECT_EQ(settings_.bootstrapCount, 3);
  EXPECT_NE(site_->ReadOut(kSettingsEchoSuffix).find("BootstrapNum:3"), std::string::npos);
}

// A series and a library held in memory get the checks of a run of files
// and end where such a run ends; nothing is written.
TEST_F(RunCommandTest, HeldInputsRunAsFilesDo) {
  ForcingSeries read;
  ASSERT_TRUE(ReadForcingFile(site_->inputPath(), read));
  // Index 3 is reported as flux:4, since positions are counted from 1. It is only a warning, so
  // the plain run below still finishes.
  read.flux[3] = INFINITY;
  auto forcing = std::make_shared<const ForcingSeries>(read);
  ParameterLibrary library;
  // One class of the run with a set is enough to go on; BLD, which has a share but no set, gives a
  // warning instead of ending the run.
  library.list(LandCoverClass::PAVE).push_back({0.81, 0.10, -79.9});
  RunInputs inputs = HeldRunInputs(settings_, {}, forcing, library);
  const std::string found = checks::FormatFindings("t", inputs.findings);
  EXPECT_NE(found.find("t: warning: flux:4: flux field 'inf' reads as inf"), std::string::npos)
      << found;
  EXPECT_NE(found.find("t: warning: parameters: class BLD has a fraction of"), std::string::npos);

  RunEnd end = RunHeld(settings_, inputs, results_);
  EXPECT_EQ(end.stage, RunStage::kDone);
  EXPECT_EQ(results_.stepMean.size(), 48u);
  EXPECT_TRUE(OutFiles().empty());

  RunOptions strict;
  strict.strict = true;
  platform_.messages.clear();
  // The same inputs serve again: the findings were made when the inputs were, and strictness is
  // applied only when the run starts.
  end = RunHeld(settings_, inputs, results_, strict);
  EXPECT_EQ(end.stage, RunStage::kCheck);
  EXPECT_EQ(platform_.messages,
            std::vector<std::string>{StrictStopMessage(checks::CountWarnings(inputs.findings))});

  platform_.messages.clear();
  end = RunHeld(settings_, HeldRunInputs(settings_, {}, forcing, {}), results_);
  EXPECT_EQ(end.stage, RunStage::kParameters);
  EXPECT_EQ(platform_.messages, (std::vector<std::string>{std::string(run_messages::kNoSets),
                                                          "Fail in setting input file."}));

  // The options reach a held run as they reach a run of files.
  RunOptions members;
  members.members = 3;
  // HeldRunInputs writes the overrides into the settings it is given, so a copy is used and must
  // also be the one passed to RunHeld.
  RunSettings held = settings_;
  const RunInputs overridden = HeldRunInputs(held, members, forcing, library);
  EXPECT_EQ(held.bootstrapCount, 3);
  end = RunHeld(held, overridden, results_, members);
  EXPECT_EQ(end.stage, RunStage::kDone);
}

// Gathering runs inside the wait cursor, before the checks, and its outcome
// is not consulted.
TEST_F(RunCommandTest, GatherRunsFirstInsideTheWaitCursor) {
  // Starts at a value no depth can have, so a gather that was never called fails the check below.
  int depthDuringGather = -1;
  settings_.inputPath = "";
  const RunOutcome outcome = Run([&] {
    depthDuringGather = platform_.waitDepth;
    EXPECT_TRUE(platform_.messages.empty());
    AfxMessageBox("Please enter an integer between 1 and 100000.");
    // The path is empty until this point; had the checks run before gathering, the run would have
    // ended with the box asking for an input file.
    settings_.inputPath = site_->inputPath();
  });
  EXPECT_EQ(depthDuringGather, 1);
  EXPECT_EQ(outcome, RunOutcome::kSucceeded);
  // Only the last box is compared, because the one shown while gathering comes before it in the
  // list.
  EXPECT_EQ(platform_.messages.back(), "QSF successfully done.");
}

}  // namespace
}  // namespace qsf
