// Every committed fuzz input, seeds and past crashes alike, through its
// target in the ordinary build: an input that ever broke a reader stays a
// test for good.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/targets.h"
#include "platform/testing/temp_folder.h"

namespace qsf {
namespace {

namespace fs = std::filesystem;

fs::path FuzzDir() {
  const char* source = std::getenv("QSF_SOURCE_DIR");
  return fs::path(source != nullptr ? source : QSF_SOURCE_TREE) / "fuzz";
}

std::vector<fs::path> Inputs(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_regular_file() && !entry.path().filename().string().starts_with(".")) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

class CorpusReplayTest : public ::testing::TestWithParam<fuzz::Target> {};

TEST_P(CorpusReplayTest, EveryInputPassesItsChecks) {
  const fuzz::Target& target = GetParam();
  const std::vector<fs::path> seeds = Inputs(FuzzDir() / "corpus" / target.name);
  const std::vector<fs::path> crashes = Inputs(FuzzDir() / "crashes" / target.name);
  ASSERT_GE(seeds.size(), 5u) << "no seed corpus in " << (FuzzDir() / "corpus" / target.name);
  for (const auto* list : {&seeds, &crashes}) {
    for (const fs::path& file : *list) {
      SCOPED_TRACE(file.string());
      // A failed check aborts with its own line on standard error.
      const std::string bytes = testing::ReadBytes(file.string());
      target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
  }
  std::cout << target.name << ": " << seeds.size() << " seeds, " << crashes.size()
            << " past crashes replayed\n";
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplayTest, ::testing::ValuesIn(fuzz::kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qsf
