// Times the attribution (the ensemble's limit and each class's share of the
// variance) against the run itself, on the bundled urban example or on the
// site given, and prints a table.
//
//   qsf_attribution_bench [SETTINGS_FILE INPUT_FILE]   (default: the urban example)
//   --members=N   members of the run (default: the settings file's)
//   --rounds=N    repeats; the best time of each is shown (default 5)
//
// Each measurement is the best of its rounds, so a busy machine shows as
// little as it can. The run uses the default thread count and one thread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/attribution.h"
#include "engine/draw.h"
#include "engine/ensemble.h"
#include "engine/ensemble_plan.h"
#include "files/forcing_file.h"
#include "files/parameter_file.h"
#include "files/settings_file.h"

namespace {

double BestMs(int rounds, const std::function<void()>& work) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::string settingsPath, inputPath;
  int members = 0, rounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--members=", 10) == 0) {
      members = std::atoi(argv[i] + 10);
    } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (settingsPath.empty()) {
      settingsPath = argv[i];
    } else {
      inputPath = argv[i];
    }
  }
  namespace fs = std::filesystem;
  const fs::path example = fs::path(QSF_SOURCE_TREE) / "examples" / "urban-year";
  if (settingsPath.empty()) {
    fs::current_path(example);
    settingsPath = "urban.set.txt";
    inputPath = "urban-year.csv";
  }
  qsf::RunSettings settings;
  qsf::ForcingSeries forcing;
  qsf::ParameterLibrary library;
  if (!qsf::LoadSettingsFile(settingsPath, settings) || !qsf::ReadForcingFile(inputPath, forcing) ||
      !qsf::ReadParameterFile(settings.parameterPath, library)) {
    std::fprintf(stderr, "qsf_attribution_bench: cannot read the site\n");
    return 1;
  }
  if (members > 0) settings.bootstrapCount = members;
  int sets = 0, classes = 0;
  for (qsf::LandCoverClass c : qsf::kAllClasses) {
    if (qsf::TakesPart(settings, library, c)) {
      ++classes;
      sets += static_cast<int>(library.list(c).size());
    }
  }

  qsf::ResultSeries results;
  qsf::Attribution attribution;
  auto run = [&](int threads) {
    return BestMs(rounds, [&] {
      qsf::DrawGenerator draws;  // every round makes the same draws
      qsf::EnsembleOptions options;
      options.threads = threads;
      options.draws = &draws;
      qsf::RunEnsemble(settings, library, forcing, results, options);
    });
  };
  const double runDefault = run(0);
  const double runOne = run(1);
  const double limitDays = BestMs(
      rounds, [&] { qsf::ComputeAttribution(settings, library, forcing, false, attribution); });
  const double limitSteps = BestMs(
      rounds, [&] { qsf::ComputeAttribution(settings, library, forcing, true, attribution); });
  const int threads = qsf::ensemble::ChooseThreads(0, settings.bootstrapCount);

  std::printf("site: %s, %zu steps, %d members, %d classes with %d sets in all, best of %d\n",
              inputPath.c_str(), forcing.flux.size(), settings.bootstrapCount, classes, sets,
              rounds);
  std::printf("%-44s %10s %14s %14s\n", "", "ms", "of run, 1 thr", "of run, default");
  auto row = [&](const char* what, double ms) {
    std::printf("%-44s %10.2f %13.1f%% %13.1f%%\n", what, ms, 100 * ms / runOne,
                100 * ms / runDefault);
  };
  std::printf("%-44s %10.2f\n", "run, 1 thread", runOne);
  char label[64];
  std::snprintf(label, sizeof label, "run, default (%d threads)", threads);
  std::printf("%-44s %10.2f\n", label, runDefault);
  row("attribution, days and years", limitDays);
  row("attribution, also every step", limitSteps);
  return 0;
}
