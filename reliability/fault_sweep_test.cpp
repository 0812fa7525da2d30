// Fault injection at every site: each read of every reader, each open,
// write and close of every writer, each allocation of the readers, the
// writers and the run. A clean run counts the sites; then each is made to
// fail in turn, and every one must end in a clean, reported failure: the
// right box or result, never the success message, no temporary left, the
// earlier good files untouched, nothing leaked (LeakSanitizer checks that in
// the sanitizer build; the live-block count here checks it in every build).
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "engine/qsf.h"
#include "run/run_command.h"
#include "files/forcing_file.h"
#include "files/parameter_file.h"
#include "files/result_files.h"
#include "files/settings_file.h"
#include "reliability/alloc_faults.h"
#include "reliability/run_fixture.h"

namespace qsf {
namespace {

using platform::FileFaults;
using testing::RunFixture;
using testing::SweepPlatform;
using Strings = std::vector<std::string>;

constexpr char kSuccess[] = "QSF successfully done.";
constexpr char kOutOfMemory[] = "Out of memory.";

// For the closing figures: one line per swept operation, also kept as a
// test property in the XML report.
void ReportPoints(const std::string& operation, const std::string& kind, long points) {
  std::cout << "injection points: " << operation << ": " << points << " " << kind << "\n";
  ::testing::Test::RecordProperty(kind + "_points", std::to_string(points));
}

// For n = 1, 2, ...: setup(), then attempt() with the nth allocation made
// to fail, until an attempt no longer reaches it; returns the number of
// allocations swept. attempt() runs the operation, drops everything it made,
// disarms (so that its checks may allocate) and returns whether the failure
// happened.
// Failed checks of the running test so far.
int FailedParts() {
  const ::testing::TestResult* result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i)
    failed += result->GetTestPartResult(i).failed();
  return failed;
}

template <typename Setup, typename Attempt>
long SweepAllocations(Setup setup, Attempt attempt) {
  constexpr long kLimit = 200000;
  const int failedBefore = FailedParts();
  long n = 1;
  for (; n < kLimit; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    setup();
    const long live = testing::LiveAllocations();
    testing::ArmAllocationFaults(n);
    const bool fired = attempt();
    testing::DisarmAllocationFaults();
    EXPECT_EQ(testing::LiveAllocations(), live) << "blocks leaked";
    // One report of a fault is enough; go on with the next operation.
    if (FailedParts() > failedBefore || !fired) break;
  }
  EXPECT_LT(n, kLimit);
  return n - 1;
}

void NoSetup() {}

// --- Readers: each read --------------------------------------------------

TEST(ReadFaultTest, EachReaderReportsAFailedReadAndKeepsItsTarget) {
  RunFixture fixture(2);
  const std::string settingsPath = fixture.outDir() + "/site" + std::string(kSettingsEchoSuffix);
  ASSERT_TRUE(SaveSettingsFile(settingsPath, fixture.settings));

  struct Fault {
    const char* name;
    FileFaults faults;
  };
  FileFaults failOpen, failRead;
  failOpen.failOpen = true;
  failRead.failNthRead = 1;
  const Fault kinds[] = {{"open", failOpen}, {"read", failRead}};
  for (const Fault& kind : kinds) {
    SCOPED_TRACE(kind.name);
    {
      SweepPlatform platform;
      platform.faults = kind.faults;
      ForcingSeries series;
      series.timeLabels = {"kept"};
      series.flux = {1.0};
      EXPECT_FALSE(ReadForcingFile(fixture.settings.inputPath, series));
      EXPECT_EQ(platform.standardOutput, "Input file could not opened.\n");
      EXPECT_EQ(platform.messages, Strings{});
      EXPECT_EQ(series.timeLabels, Strings{"kept"});
      EXPECT_EQ(series.flux, std::vector<double>{1.0});
      EXPECT_EQ(platform.reads, 1);
    }
    {
      SweepPlatform platform;
      platform.faults = kind.faults;
      ParameterLibrary library;
      library.list(LandCoverClass::VEG).push_back({1, 2, 3});
      EXPECT_FALSE(ReadParameterFile(fixture.settings.parameterPath, library));
      EXPECT_EQ(platform.standardOutput, "Input parameter file could not opened.\n");
      EXPECT_EQ(platform.messages, Strings{});
      EXPECT_EQ(library, ParameterLibrary{});
      EXPECT_EQ(platform.reads, 1);
    }
    {
      SweepPlatform platform;
      platform.faults = kind.faults;
      RunSettings settings;
      settings.bootstrapCount = 5;
      const RunSettings before = settings;
      EXPECT_FALSE(LoadSettingsFile(settingsPath, settings));
      const std::string reason = kind.faults.failOpen
                                     ? "Cannot open " + settingsPath + ": No such file or directory"
                                     : "Cannot read " + settingsPath + ": Input/output error";
      EXPECT_EQ(platform.messages, Strings{reason});
      EXPECT_EQ(settings, before);
      EXPECT_EQ(platform.reads, 1);
    }
  }
  ReportPoints("ReadForcingFile", "read", 1);
  ReportPoints("ReadParameterFile", "read", 1);
  ReportPoints("LoadSettingsFile", "read", 1);
}

// --- Writers: each open, write and close --------------------------------

struct WriteSites {
  int creates = 0, appends = 0, commits = 0;
};

// Fails each of the `sites` of `write` in turn (each open, each write, each
// close), with the old outputs put back first; `check` judges each outcome.
template <typename Write, typename Check>
void FailEachWriteSite(RunFixture& fixture, const WriteSites& sites, Write write, Check check) {
  struct Site {
    const char* kind;
    int count;
    int FileFaults::*field;
  };
  const Site kinds[] = {{"open", sites.creates, &FileFaults::failNthCreate},
                        {"write", sites.appends, &FileFaults::failNthAppend},
                        {"close", sites.commits, &FileFaults::failNthCommit}};
  for (const Site& site : kinds) {
    for (int k = 1; k <= site.count; ++k) {
      SCOPED_TRACE(std::string(site.kind) + " " + std::to_string(k) + " fails");
      fixture.PutOldOutputs();
      SweepPlatform platform;
      platform.faults.*site.field = k;
      const bool ok = write();
      check(site.kind, ok, platform);
    }
  }
}

// Each open, each write and each close of a clean call of `write`, failed
// in turn; `check` judges the outcome of each.
template <typename Write, typename Check>
WriteSites SweepWriteSites(RunFixture& fixture, Write write, Check check) {
  WriteSites sites;
  {
    fixture.PutOldOutputs();
    SweepPlatform platform;
    write();
    sites = {platform.creates, platform.appends, platform.commits};
  }
  FailEachWriteSite(fixture, sites, write, check);
  return sites;
}

TEST(WriteFaultTest, ResultFilesReportEachFailureOnceAndKeepTheEarlierFiles) {
  // Forty days at 48 steps: the per-step file is written in two pieces.
  RunFixture fixture(40);
  ForcingSeries forcing;
  ParameterLibrary library;
  ResultSeries results;
  {
    SweepPlatform platform;
    RunFixture::ResetDraws();
    ASSERT_EQ(RunCommand(fixture.settings, library, results, {}), RunOutcome::kSucceeded);
    ASSERT_TRUE(ReadForcingFile(fixture.settings.inputPath, forcing));
    fixture.KeepNewOutputs();
    // Only the three result files are this writer's.
    fixture.newBytes[3] = "";
  }
  const WriteSites sites = SweepWriteSites(
      fixture, [&] { return WriteResultFiles(fixture.settings, forcing, results); },
      [&](const std::string& kind, bool ok, const SweepPlatform& platform) {
        EXPECT_FALSE(ok);
        ASSERT_EQ(platform.messages.size(), 1u) << ::testing::PrintToString(platform.messages);
        const std::string& box = platform.messages[0];
        if (kind == "open") {
          EXPECT_EQ(box, "Output file could not opened.\n");
        } else {
          const std::string verb = kind == "write" ? "Cannot write " : "Cannot finish writing ";
          EXPECT_TRUE(box.starts_with(verb + fixture.outDir() + "/site_")) << box;
          EXPECT_TRUE(box.ends_with(": No space left on device")) << box;
        }
        const size_t fresh = fixture.CheckOutputs();
        EXPECT_LT(fresh, 3u);
      });
  EXPECT_EQ(sites.creates, 3);
  EXPECT_GE(sites.appends, 4);
  EXPECT_EQ(sites.commits, 3);
  ReportPoints("WriteResultFiles", "open", sites.creates);
  ReportPoints("WriteResultFiles", "write", sites.appends);
  ReportPoints("WriteResultFiles", "close", sites.commits);
}

TEST(WriteFaultTest, SettingsFileReportsEachFailureThroughItsErrorReport) {
  RunFixture fixture(1);
  const std::string path = fixture.outputs[3];
  fixture.PutOldOutputs();
  {
    SweepPlatform platform;
    ASSERT_TRUE(SaveSettingsFile(path, fixture.settings));
  }
  fixture.newBytes = fixture.oldBytes;
  fixture.newBytes[3] = testing::ReadBytes(path);
  const WriteSites sites = SweepWriteSites(
      fixture, [&] { return SaveSettingsFile(path, fixture.settings); },
      [&](const std::string& kind, bool ok, const SweepPlatform& platform) {
        EXPECT_FALSE(ok);
        const std::string reason =
            kind == "open"    ? "Cannot open " + path + ": Permission denied"
            : kind == "write" ? "Cannot write " + path + ": No space left on device"
                              : "Cannot finish writing " + path + ": No space left on device";
        EXPECT_EQ(platform.messages, Strings{reason});
        EXPECT_EQ(testing::ReadBytes(path), fixture.oldBytes[3]);
        fixture.CheckOutputs();
      });
  EXPECT_EQ(sites.creates, 1);
  EXPECT_EQ(sites.appends, static_cast<int>(kSettingsLineCount));  // one per line
  EXPECT_EQ(sites.commits, 1);
  ReportPoints("SaveSettingsFile", "open", sites.creates);
  ReportPoints("SaveSettingsFile", "write", sites.appends);
  ReportPoints("SaveSettingsFile", "close", sites.commits);
}

// --- The run: every file site -------------------------------------------

TEST(RunFaultTest, EveryFileFaultOfARunEndsInItsFailureMessage) {
  RunFixture fixture(40);
  fixture.PutOldOutputs();
  WriteSites sites;
  int reads = 0;
  {
    SweepPlatform platform;
    ParameterLibrary library;
    ResultSeries results;
    RunFixture::ResetDraws();
    ASSERT_EQ(RunCommand(fixture.settings, library, results, {}), RunOutcome::kSucceeded);
    fixture.KeepNewOutputs();
    reads = platform.reads;
    sites = {platform.creates, platform.appends, platform.commits};
  }
  ASSERT_EQ(reads, 2);
  ASSERT_EQ(sites.creates, 4);
  ASSERT_EQ(sites.commits, 4);

  // Which stage a file site belongs to: results 1-3, then the echo.
  const std::string echo = fixture.outputs[3];
  auto expectedRun = [&](const SweepPlatform& platform, const char* runMessage) {
    ASSERT_FALSE(platform.messages.empty());
    EXPECT_EQ(platform.messages.back(), runMessage) << ::testing::PrintToString(platform.messages);
    for (const std::string& box : platform.messages) EXPECT_NE(box, kSuccess);
    EXPECT_EQ(platform.waitDepth, 0);
  };

  for (int k = 1; k <= reads; ++k) {
    SCOPED_TRACE("read " + std::to_string(k) + " fails");
    fixture.PutOldOutputs();
    SweepPlatform platform;
    platform.faults.failNthRead = k;
    ParameterLibrary library;
    ResultSeries results;
    RunFixture::ResetDraws();
    EXPECT_EQ(RunCommand(fixture.settings, library, results, {}), RunOutcome::kStageFailed);
    expectedRun(platform, k == 1 ? "Fail in opening input file." : "Fail in setting input file.");
    EXPECT_EQ(platform.messages.size(), 1u);
    EXPECT_EQ(platform.standardOutput, k == 1 ? "Input file could not opened.\n"
                                              : "Input parameter file could not opened.\n");
    EXPECT_EQ(fixture.CheckOutputs(), 0u);
  }

  // Each create, append and commit; which file an append belongs to is
  // told by the files the run left new. The files written first and put in
  // place after, and each put in place before the next begins, must end
  // alike.
  RunOptions options;
  auto run = [&] {
    ParameterLibrary library;
    ResultSeries results;
    RunFixture::ResetDraws();
    EXPECT_EQ(RunCommand(fixture.settings, library, results, {}, options),
              RunOutcome::kStageFailed);
    return false;
  };
  for (const bool oneAtATime : {false, true}) {
    SCOPED_TRACE(oneAtATime ? "one file at a time" : "the files together");
    options.filesOneAtATime = oneAtATime;
    FailEachWriteSite(
        fixture, sites, run, [&](const char* kind, bool, const SweepPlatform& platform) {
          const size_t fresh = fixture.CheckOutputs();
          ASSERT_LT(fresh, 4u);
          ASSERT_EQ(platform.messages.size(), 2u) << ::testing::PrintToString(platform.messages);
          const std::string& box = platform.messages[0];
          if (fresh == 3) {
            expectedRun(platform, "Fail in writing setting file.");
            EXPECT_TRUE(box.find(echo) != std::string::npos) << box;
          } else {
            expectedRun(platform, "Fail in writing output file.");
            if (std::string(kind) == "open") {
              EXPECT_EQ(box, "Output file could not opened.\n");
            } else {
              EXPECT_TRUE(box.find(fixture.outputs[fresh]) != std::string::npos) << box;
            }
          }
        });
  }
  ReportPoints("RunCommand", "file", reads + sites.creates + sites.appends + sites.commits);
}

// --- Allocations ----------------------------------------------------------

TEST(AllocationFaultTest, ReadersFailCleanlyAtEveryAllocation) {
  RunFixture fixture(2);
  const std::string settingsPath = fixture.outDir() + "/in.set.txt";
  RunSettings saved = fixture.settings;
  saved.parameterPath = std::string(40, 'p') + ".prm.txt";  // too long to sit in the string
  saved.bootstrapCount = 77;
  ASSERT_TRUE(SaveSettingsFile(settingsPath, saved));

  ForcingSeries cleanForcing;
  ParameterLibrary cleanLibrary;
  RunSettings cleanSettings;
  {
    SweepPlatform platform;
    ASSERT_TRUE(ReadForcingFile(fixture.settings.inputPath, cleanForcing));
    ASSERT_TRUE(ReadParameterFile(fixture.settings.parameterPath, cleanLibrary));
    ASSERT_TRUE(LoadSettingsFile(settingsPath, cleanSettings));
    ASSERT_EQ(cleanSettings.bootstrapCount, 77);
  }

  SweepPlatform platform;
  // Readers let std::bad_alloc through (the run reports it); what they
  // return otherwise must be what a clean read gives.
  const long forcingPoints = SweepAllocations(NoSetup, [&] {
    bool threw = false, ok = false, same = false;
    try {
      ForcingSeries series;
      ok = ReadForcingFile(fixture.settings.inputPath, series);
      same = series.timeLabels == cleanForcing.timeLabels && series.flux == cleanForcing.flux;
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const bool fired = testing::DisarmAllocationFaults();
    EXPECT_TRUE(threw || (ok && same)) << "ok " << ok << " same " << same;
    EXPECT_EQ(platform.standardOutput, "");
    return fired;
  });
  const long parameterPoints = SweepAllocations(NoSetup, [&] {
    bool threw = false, ok = false, same = false;
    try {
      ParameterLibrary library;
      ok = ReadParameterFile(fixture.settings.parameterPath, library);
      same = library == cleanLibrary;
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const bool fired = testing::DisarmAllocationFaults();
    EXPECT_TRUE(threw || (ok && same));
    EXPECT_EQ(platform.standardOutput, "");
    EXPECT_EQ(platform.messages, Strings{});
    return fired;
  });
  // The settings loader catches it: false after one box, settings as they
  // were.
  const long settingsPoints =
      SweepAllocations([&] { platform.messages.clear(); },
                       [&] {
                         bool ok = false, same = false, unchanged = false;
                         {
                           RunSettings settings;
                           ok = LoadSettingsFile(settingsPath, settings);
                           same = settings == cleanSettings;
                           unchanged = settings == RunSettings{};
                         }
                         const bool fired = testing::DisarmAllocationFaults();
                         if (ok) {
                           EXPECT_TRUE(same);
                           EXPECT_EQ(platform.messages, Strings{});
                         } else {
                           EXPECT_TRUE(unchanged);
                           EXPECT_EQ(platform.messages.size(), 1u);
                           for (const std::string& box : platform.messages) {
                             EXPECT_TRUE(box == kOutOfMemory ||
                                         box.starts_with("Out of memory with " + settingsPath))
                                 << box;
                           }
                         }
                         return fired;
                       });
  const std::string settingsText = testing::ReadBytes(settingsPath);
  const long applyPoints = SweepAllocations(NoSetup, [&] {
    bool threw = false, same = false;
    try {
      RunSettings settings;
      ApplySettingsText(settingsText, settings);
      same = settings == cleanSettings;
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const bool fired = testing::DisarmAllocationFaults();
    EXPECT_TRUE(threw || same);
    return fired;
  });
  ReportPoints("ReadForcingFile (96 rows)", "allocation", forcingPoints);
  ReportPoints("ReadParameterFile (9 sets)", "allocation", parameterPoints);
  ReportPoints("LoadSettingsFile", "allocation", settingsPoints);
  ReportPoints("ApplySettingsText", "allocation", applyPoints);
}

TEST(AllocationFaultTest, WritersFailCleanlyAtEveryAllocation) {
  RunFixture fixture(2);
  ForcingSeries forcing;
  ResultSeries results;
  {
    SweepPlatform platform;
    ParameterLibrary library;
    fixture.PutOldOutputs();
    RunFixture::ResetDraws();
    ASSERT_EQ(RunCommand(fixture.settings, library, results, {}), RunOutcome::kSucceeded);
    ASSERT_TRUE(ReadForcingFile(fixture.settings.inputPath, forcing));
    fixture.KeepNewOutputs();
  }
  SweepPlatform platform;
  auto setup = [&] {
    fixture.PutOldOutputs();
    platform.messages.clear();
  };
  // The result files let std::bad_alloc through to the run; the files
  // before the failing one are new, the rest as they were.
  const std::vector<std::string> runNew = fixture.newBytes;
  fixture.newBytes[3] = fixture.oldBytes[3];
  const long resultPoints = SweepAllocations(setup, [&] {
    bool threw = false, ok = false;
    try {
      ok = WriteResultFiles(fixture.settings, forcing, results);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const bool fired = testing::DisarmAllocationFaults();
    const size_t fresh = fixture.CheckOutputs();
    if (threw) {
      EXPECT_EQ(platform.messages, Strings{});
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(fresh, 4u);
    }
    return fired;
  });

  // The settings file catches it: false after its error report.
  fixture.newBytes = runNew;
  const std::string echo = fixture.outputs[3];
  const long settingsPoints = SweepAllocations(setup, [&] {
    const bool ok = SaveSettingsFile(echo, fixture.settings);
    const bool fired = testing::DisarmAllocationFaults();
    EXPECT_EQ(testing::Names(fixture.outDir()).size(), 4u) << "a temporary was left";
    if (ok) {
      EXPECT_EQ(testing::ReadBytes(echo), fixture.newBytes[3]);
      EXPECT_EQ(platform.messages, Strings{});
    } else {
      EXPECT_EQ(testing::ReadBytes(echo), fixture.oldBytes[3]);
      EXPECT_EQ(platform.messages, Strings{kOutOfMemory});
    }
    return fired;
  });
  ReportPoints("WriteResultFiles (96 rows)", "allocation", resultPoints);
  ReportPoints("SaveSettingsFile", "allocation", settingsPoints);
}

// The whole run, with its ensemble on 1, 2 and 3 threads so that starting
// and stopping helpers is swept too, and a progress report that allocates
// as a front end's does.
class RunAllocationTest : public ::testing::TestWithParam<int> {};

TEST_P(RunAllocationTest, RunEndsInItsFailureMessageAtEveryAllocation) {
  RunFixture fixture(2);
  RunOptions options;
  options.ensemble.threads = GetParam();
  static std::atomic<size_t> shown{0};
  options.ensemble.progress = [](int done, int total) {
    const std::string text = std::to_string(done) + " of " + std::to_string(total) + " members";
    shown += text.size();
  };
  {
    SweepPlatform platform;
    ParameterLibrary library;
    ResultSeries results;
    fixture.PutOldOutputs();
    RunFixture::ResetDraws();
    ASSERT_EQ(RunCommand(fixture.settings, library, results, {}, options), RunOutcome::kSucceeded);
    fixture.KeepNewOutputs();
  }
  SweepPlatform platform;
  const long points = SweepAllocations(
      [&] {
        fixture.PutOldOutputs();
        platform.messages.clear();
        platform.standardOutput.clear();
      },
      [&] {
        RunOutcome outcome;
        {
          ParameterLibrary library;
          ResultSeries results;
          RunFixture::ResetDraws();
          outcome = RunCommand(fixture.settings, library, results, {}, options);
        }
        const bool fired = testing::DisarmAllocationFaults();
        EXPECT_EQ(platform.waitDepth, 0);
        const size_t fresh = fixture.CheckOutputs();
        const Strings& boxes = platform.messages;
        switch (outcome) {
          case RunOutcome::kSucceeded:
            // Only a failure the code could absorb, with the same files.
            EXPECT_EQ(fresh, 4u);
            EXPECT_EQ(boxes, Strings{kSuccess});
            break;
          case RunOutcome::kOutOfMemory:
            EXPECT_EQ(boxes, Strings{kOutOfMemory});
            break;
          case RunOutcome::kStageFailed:
            // The settings echo reports it through its own error box.
            EXPECT_EQ(boxes, (Strings{kOutOfMemory, "Fail in writing setting file."}));
            EXPECT_EQ(fresh, 3u);
            break;
          default:
            ADD_FAILURE() << "outcome " << static_cast<int>(outcome);
        }
        EXPECT_EQ(platform.standardOutput, "");
        return fired;
      });
  ReportPoints("RunCommand (96 steps, 8 members, " + std::to_string(GetParam()) + " threads)",
               "allocation", points);
}

// With three, a helper fails to start while another already runs.
INSTANTIATE_TEST_SUITE_P(Threads, RunAllocationTest, ::testing::Values(1, 2, 3));

}  // namespace
}  // namespace qsf
