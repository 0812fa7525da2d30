// Where a whole run's time goes, inside one process: the settings, the
// input and parameter files read and checked, the ensemble, the three
// result files formatted, and the four files written as a set into a
// folder (as a run writes them, and one file at a time with one temporary
// open, in turn); beside the ensemble, the exact floor of the same run on one
// thread (bench/exact_floor.h; its result bits must be the engine's). Each
// phase is timed ROUNDS times; medians in ms. The last line is for scripts:
//   compute: engine MS exact MS
//   qsf_run_phases SETTINGS_FILE INPUT_FILE OUTPUT_DIR [ROUNDS] [THREADS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/exact_floor.h"
#include "engine/draw.h"
#include "engine/ensemble.h"
#include "files/result_files.h"
#include "files/settings_file.h"
#include "run/run_command.h"

namespace {

using Clock = std::chrono::steady_clock;

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

bool SameBits(const qsf::ResultSeries& a, const qsf::ResultSeries& b) {
  return SameBits(a.stepMean, b.stepMean) && SameBits(a.stepStdev, b.stepStdev) &&
         SameBits(a.dailyMean, b.dailyMean) && SameBits(a.dailyStdev, b.dailyStdev) &&
         SameBits(a.annualMean, b.annualMean) && SameBits(a.annualStdev, b.annualStdev);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qsf;
  if (argc < 4) {
    std::fputs("usage: qsf_run_phases SETTINGS_FILE INPUT_FILE OUTPUT_DIR [ROUNDS] [THREADS]\n",
               stderr);
    return 2;
  }
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 20;
  RunOptions options;
  options.ensemble.threads = argc > 5 ? std::atoi(argv[5]) : 1;
  const char* names[] = {"settings", "inputs",    "ensemble",
                         "format",   "write set", "the same one file at a time"};
  constexpr int kPhases = 6;
  std::vector<double> times[kPhases], exact;
  size_t bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    RunSettings settings;
    std::vector<checks::Finding> findings;
    Clock::time_point t0 = Clock::now();
    if (!LoadRunSettings(argv[1], options, settings, findings)) return 1;
    settings.inputPath = argv[2];
    settings.outputDir = argv[3];
    settings.fileTitle = FileTitleOf(argv[2]);
    Clock::time_point t1 = Clock::now();
    const RunInputs inputs = ReadRunInputs(settings, options, std::move(findings));
    if (!inputs.forcing) return 1;
    Clock::time_point t2 = Clock::now();
    DrawGenerator draws;
    EnsembleOptions ensemble = options.ensemble;
    ensemble.draws = &draws;
    ResultSeries results;
    RunEnsemble(settings, inputs.library, *inputs.forcing, results, ensemble);
    Clock::time_point t3 = Clock::now();
    {
      DrawGenerator floorDraws;
      ResultSeries floorResults;
      std::string why;
      const Clock::time_point e0 = Clock::now();
      if (!bench::ExactFloorRun(settings, inputs.library, *inputs.forcing, floorDraws, 1,
                                floorResults, &why)) {
        std::fprintf(stderr, "qsf_run_phases: no exact floor for this run: %s\n", why.c_str());
        return 1;
      }
      exact.push_back(std::chrono::duration<double, std::milli>(Clock::now() - e0).count());
      if (!SameBits(floorResults, results)) {
        std::fputs("qsf_run_phases: FAIL: the exact floor's results are not the engine's\n",
                   stderr);
        return 1;
      }
    }
    const Clock::time_point t3b = Clock::now();
    bytes = FormatStepFile(*inputs.forcing, results).size() + FormatDailyFile(results).size() +
            FormatAnnualFile(results).size();
    // The set as a run writes it, and as --sites does (each file put in
    // place before the next is begun), in turn.
    const Clock::time_point t4 = Clock::now();
    for (const bool oneAtATime : {r % 2 == 1, r % 2 == 0}) {
      const Clock::time_point w0 = Clock::now();
      if (!WriteRunFiles(settings, *inputs.forcing, results, oneAtATime).empty()) return 1;
      (oneAtATime ? times[5] : times[4])
          .push_back(std::chrono::duration<double, std::milli>(Clock::now() - w0).count());
    }
    const Clock::time_point from[] = {t0, t1, t2, t3b}, to[] = {t1, t2, t3, t4};
    for (int p = 0; p < 4; ++p) {
      times[p].push_back(std::chrono::duration<double, std::milli>(to[p] - from[p]).count());
    }
  }
  std::printf(
      "phases of a run in one process (%d rounds, %d ensemble thread(s), %zu result bytes),"
      " medians:",
      rounds, options.ensemble.threads, bytes);
  for (int p = 0; p < kPhases; ++p)
    std::printf(" %s %.2f ms%s", names[p], Median(times[p]), p + 1 < kPhases ? "," : "\n");
  std::printf("compute: engine %.3f exact %.3f\n", Median(times[2]), Median(exact));
  return 0;
}
