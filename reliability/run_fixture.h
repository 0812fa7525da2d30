// A complete run set up in a scratch folder, for the fault sweeps: an input
// file, a parameter file, and an output folder that already holds good
// results of an earlier run, so that what a failed run leaves can be told
// apart from what it should have left.
#ifndef QSF_RELIABILITY_RUN_FIXTURE_H_
#define QSF_RELIABILITY_RUN_FIXTURE_H_

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ensemble.h"
#include "engine/qsf.h"
#include "files/result_files.h"
#include "files/settings_file.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/test_platform.h"
#include "reliability/alloc_faults.h"

namespace qsf::testing {

// The test double with records that cost the program nothing: what it
// allocates to remember a box is not one of the run's allocations.
class SweepPlatform : public platform::TestPlatform {
 public:
  void ShowMessage(std::string_view text) override {
    SuspendAllocationFaults suspend;
    TestPlatform::ShowMessage(text);
  }
  void WriteStandardOutput(std::string_view text) override {
    SuspendAllocationFaults suspend;
    TestPlatform::WriteStandardOutput(text);
  }
  void BeginWaitCursor() override {
    SuspendAllocationFaults suspend;
    TestPlatform::BeginWaitCursor();
  }
  void EndWaitCursor() override {
    SuspendAllocationFaults suspend;
    TestPlatform::EndWaitCursor();
  }
};

// A forcing file of `days` days at 48 steps a day with a few missing
// values, and a parameter file with several sets for most classes.
inline std::string ForcingText(int days) {
  std::string text = "Date,Qstar\n--,W m-2\n";
  char row[64];
  for (int d = 0; d < days; ++d) {
    for (int s = 0; s < 48; ++s) {
      const int value = ((d * 48 + s) * 37) % 700 - 120;
      if ((d * 48 + s) % 97 == 13) {
        std::snprintf(row, sizeof row, "2021/01/%02d %02d:%02d,#N/A\n", d % 28 + 1, s / 2,
                      s % 2 * 30);
      } else {
        std::snprintf(row, sizeof row, "2021/01/%02d %02d:%02d,%d.5\n", d % 28 + 1, s / 2,
                      s % 2 * 30, value);
      }
      text += row;
    }
  }
  return text;
}

inline constexpr char kParameterText[] =
    "// test sets\n"
    "VEG 0.11 0.11 -12.3\nVEG 0.32 0.54 -27.4\n"
    "PAVE 0.81 0.10 -79.9\nPAVE 0.85 0.32 -28.5\nPAVE 0.36 0.23 -19.3\n"
    "BLD 0.17 0.10 -17.0\nBLD 0.44 0.57 -28.9\n"
    "SOIL 0.38 0.56 -27.3\nSOIL 0.33 0.07 -34.9\n";

class RunFixture {
 public:
  explicit RunFixture(int days, int members = 8) {
    ::mkdir((dir_ / "in").c_str(), 0777);
    ::mkdir((dir_ / "out").c_str(), 0777);
    settings.inputPath = dir_ / "in/site.csv";
    settings.parameterPath = dir_ / "in/site.prm.txt";
    settings.outputDir = dir_ / "out";
    settings.fileTitle = "site";
    settings.bootstrapCount = members;
    WriteBytes(settings.inputPath, ForcingText(days));
    WriteBytes(settings.parameterPath, kParameterText);
    // In the order the run writes them.
    for (std::string_view suffix : kResultSuffixes) names.push_back("site" + std::string(suffix));
    names.push_back("site" + std::string(kSettingsEchoSuffix));
    for (const std::string& name : names) outputs.push_back(settings.outputDir + "/" + name);
  }

  std::string outDir() const { return settings.outputDir; }

  // Puts the earlier run's files back.
  void PutOldOutputs() {
    oldBytes.clear();
    for (const std::string& path : outputs) {
      oldBytes.push_back("good output of an earlier run: " + path + "\n");
      WriteBytes(path, oldBytes.back());
    }
  }

  // Every run starts the generator at the program's start state, so that
  // each writes the same files.
  static void ResetDraws() { SetDrawState(1); }

  // After a clean run: what a run writes.
  void KeepNewOutputs() {
    newBytes.clear();
    for (const std::string& path : outputs) newBytes.push_back(ReadBytes(path));
  }

  // What any run, failed or not, may leave: no temporary, and the outputs in
  // writing order, the first k new and the rest as they were. Returns k.
  size_t CheckOutputs() const {
    EXPECT_EQ(Names(outDir()), sortedNames()) << "a temporary or stray file was left";
    size_t fresh = 0;
    while (fresh < outputs.size() && ReadBytes(outputs[fresh]) == newBytes[fresh]) ++fresh;
    for (size_t i = fresh; i < outputs.size(); ++i) {
      const std::string bytes = ReadBytes(outputs[i]);
      EXPECT_TRUE(bytes == oldBytes[i])
          << outputs[i] << " is not the earlier file: " << bytes.size() << " bytes, "
          << (bytes == newBytes[i] ? "the new file, out of order" : "neither old nor new");
    }
    return fresh;
  }

  RunSettings settings;
  std::vector<std::string> outputs, names, oldBytes, newBytes;

 private:
  std::vector<std::string> sortedNames() const {
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
  TempFolder dir_;
};

}  // namespace qsf::testing

#endif  // QSF_RELIABILITY_RUN_FIXTURE_H_
