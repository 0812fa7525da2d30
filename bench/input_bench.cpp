// The cost of reading what people have: qsf-import of a 20-year half-hourly
// flux-network file against the forcing reader on the same bytes, and the
// checks against the one-year, 1000-member run they precede.
//
//   scripts/bench-inputs [--rounds=N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/ensemble.h"
#include "engine/qsf.h"
#include "run/run_command.h"
#include "files/forcing_file.h"
#include "files/input_checks.h"
#include "files/parameter_file.h"
#include "files/settings_file.h"
#include "files/time_label.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "import/import.h"

namespace {

using Clock = std::chrono::steady_clock;

// The fastest of `rounds` runs, in milliseconds.
double Best(int rounds, const std::function<void()>& work) {
  // Above any real time, so the first round always replaces it. The minimum is kept because
  // interference from other work only adds time.
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const Clock::time_point start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

// Twenty years of half-hours in the FLUXNET2015 layout: 40 columns, the
// values written as the network writes them, every 97th NETRAD missing.
std::string NetworkFile(long rows) {
  std::string text = "TIMESTAMP_START,TIMESTAMP_END";
  const char* names[] = {"TA_F",
                         "TA_F_QC",
                         "SW_IN_POT",
                         "SW_IN_F",
                         "SW_IN_F_QC",
                         "LW_IN_F",
                         "VPD_F",
                         "PA_F",
                         "P_F",
                         "WS_F",
                         "USTAR",
                         "NETRAD",
                         "PPFD_IN",
                         "SW_OUT",
                         "LW_OUT",
                         "CO2_F_MDS",
                         "TS_F_MDS_1",
                         "SWC_F_MDS_1",
                         "G_F_MDS",
                         "G_F_MDS_QC",
                         "LE_F_MDS",
                         "LE_F_MDS_QC",
                         "H_F_MDS",
                         "H_F_MDS_QC",
                         "NEE_VUT_REF",
                         "NEE_VUT_REF_QC",
                         "RECO_NT_VUT_REF",
                         "GPP_NT_VUT_REF",
                         "RECO_DT_VUT_REF",
                         "GPP_DT_VUT_REF",
                         "NEE_CUT_REF",
                         "LE_CORR",
                         "H_CORR",
                         "EBC_CF_N",
                         "EBC_CF_METHOD",
                         "NIGHT",
                         "SW_DIF",
                         "TA_ERA",
                         "LW_IN_ERA"};
  for (const char* n : names) text += std::string(",") + n;
  text += "\n";
  // An estimate of the row length to avoid regrowth; a figure that is too low costs a copy, not
  // correctness.
  text.reserve(static_cast<size_t>(rows) * 330);
  std::int64_t t = 0;
  qsf::MinutesOf(1996, 1, 1, 0, 0, &t);
  // Twelve digits and the terminating NUL fit in 16.
  char stamp[2][16];
  std::uint64_t state = 42;
  for (long k = 0; k < rows; ++k, t += 30) {
    // Stamp 0 is the start of the half-hour and stamp 1 its end, 30 minutes later, so each row's
    // end equals the next row's start.
    for (int s = 0; s < 2; ++s) {
      const std::string l = qsf::FormatTimeLabel(t + 30 * s);
      // The offsets pick the digits out of the label and drop its one-character separators: the
      // first row gets 199601010000 and 199601010030.
      std::snprintf(stamp[s], sizeof stamp[s], "%s%s%s%s%s", l.substr(0, 4).c_str(),
                    l.substr(5, 2).c_str(), l.substr(8, 2).c_str(), l.substr(11, 2).c_str(),
                    l.substr(14, 2).c_str());
    }
    text += stamp[0];
    text += ',';
    text += stamp[1];
    for (size_t c = 0; c < std::size(names); ++c) {
      // Advanced for every cell, the missing ones too, so a gap does not shift the values after
      // it. The fixed start makes the file the same in every run.
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      char value[32];
      // Column 11, counted from 0 after the two timestamps, is NETRAD; the gaps fall on rows 5,
      // 102, 199 and so on.
      if (c == 11 && k % 97 == 5) {
        std::strcpy(value, "-9999");
      } else {
        // The top 24 bits divided by 2^24 give a fraction below 1, scaled to -100 up to 700: a
        // state whose top bits are 8388608 writes 300.000. The QC and flag columns get the same
        // kind of number.
        std::snprintf(value, sizeof value, "%.3f",
                      static_cast<double>(state >> 40) / 16777216.0 * 800 - 100);
      }
      text += ',';
      text += value;
    }
    text += '\n';
  }
  return text;
}

std::string SourceDir() {
  // Without the variable the examples are looked up from the current directory.
  const char* dir = std::getenv("QSF_SOURCE_DIR");
  return dir ? dir : ".";
}

// The console backend without the success message.
class QuietPlatform : public qsf::platform::ConsoleServices {
 public:
  // Keeps terminal output out of the timed runs; the other console services are inherited
  // unchanged.
  void ShowMessage(std::string_view) override {}
};

}  // namespace

// Times the import first on text built in memory, then the checks on the example's files, and last
// whole runs, against which the cost of the checks is set. A failed load, import or run ends the
// process with status 1, so no figure is printed for work that did not finish.
int main(int argc, char** argv) {
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    // Text that is not a number reads as 0 and is raised to 1, so Best always has at least one
    // round to measure.
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
  }
  std::printf("input benchmark, best of %d rounds\n\n", rounds);

  // 350640 rows. Starting in 1996, the twenty years hold the leap days of 1996, 2000, 2004, 2008
  // and 2012.
  const long rows = 20L * 365 * 48 + 5 * 48;  // twenty years with their five leap days
  const std::string network = NetworkFile(rows);
  std::printf("(1) a 20-year half-hourly flux-network file: %ld rows, 41 columns, %.1f MB\n", rows,
              network.size() / 1e6);
  qsf::ForcingSeries series;
  const double reader = Best(rounds, [&] {
    // A fresh series each round makes every round pay for its own allocations; the last one is
    // moved out for the row count printed below.
    qsf::ForcingSeries s;
    qsf::ParseForcingFile(network, s);
    series = std::move(s);
  });
  std::string out;
  qsf::import::Summary summary;
  qsf::import::Error error;
  qsf::import::Options options;
  options.g = "auto";
  const double import = Best(rounds, [&] {
    if (!qsf::import::Convert(network, options, &out, &summary, &error)) {
      std::fprintf(stderr, "import failed: line %ld: %s\n", error.line, error.text.c_str());
      std::exit(1);
    }
  });
  std::printf("    forcing reader on the same bytes   %8.1f ms  (%zu rows)\n", reader,
              series.timeLabels.size());
  std::printf("    qsf-import's conversion            %8.1f ms  (%ld steps, NETRAD and G_F_MDS)\n",
              import, summary.stepsWritten);
  std::printf("    ratio                              %8.2f x  (must stay under 3)\n\n",
              import / reader);

  // (2) The checks before a one-year, 1000-member run of the urban example.
  QuietPlatform console;
  // Declared after console, so it is destroyed first, while the console it points to still exists.
  qsf::platform::ScopedServices installed(&console);
  const std::string example = SourceDir() + "/examples/urban-year/";
  qsf::RunSettings settings;
  if (!qsf::LoadSettingsFile(example + "urban.set.txt", settings)) return 1;
  // Set after the load, so that these paths and the 1000 members replace whatever the settings
  // file gives.
  settings.parameterPath = example + "urban.prm.txt";
  settings.inputPath = example + "urban-year.csv";
  settings.bootstrapCount = 1000;
  // A writable array, because mkdtemp puts the unique name in place of the X's; benchmarks running
  // at once therefore get separate folders.
  char folder[] = "/tmp/qsf_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  settings.outputDir = folder;
  settings.fileTitle = "urban-year";
  std::printf("(2) the checks before a run: examples/urban-year, 365 days x 48, 1000 members\n");
  // The checks walk the readers' own rows in the run's one read of each
  // file: their cost is the read stage less the plain readers on the same
  // files.
  qsf::RunOptions run;
  size_t findings = 0;
  const double stage =
      Best(rounds, [&] { findings = qsf::ReadRunInputs(settings, run).findings.size(); });
  const double plain = Best(rounds, [&] {
    qsf::ForcingSeries forcing;
    qsf::ParameterLibrary library;
    if (!qsf::ReadForcingFile(settings.inputPath, forcing) ||
        !qsf::ReadParameterFile(settings.parameterPath, library)) {
      std::exit(1);
    }
  });
  // The two minima are measured separately, so noise can make the difference negative: a stage of
  // 2.00 ms against 2.05 ms counts as 0.
  const double checks = std::max(0.0, stage - plain);
  std::printf("    read stage %.2f ms (%zu findings), the plain readers %.2f ms: checks %.2f ms\n",
              stage, findings, plain, checks);
  // The input's one pass on its bytes in memory, without the file's read:
  // the reader alone and the reader with the checks, a row.
  {
    std::string bytes;
    if (!qsf::platform::Files().ReadWholeFile(settings.inputPath, &bytes).ok()) return 1;
    qsf::ForcingSeries series, spare;
    size_t rows = 0;
    // A single pass over bytes in memory is short, so it gets twenty times the rounds: 100 at the
    // default of 5.
    const double alone = Best(rounds * 20, [&] {
      // The same series serves all rounds, emptied first so that the row count is that of one
      // pass.
      series.timeLabels.clear();
      series.flux.clear();
      qsf::ParseForcingFile(bytes, series);
      rows = series.flux.size();
    });
    std::vector<qsf::checks::Finding> found;
    const double both = Best(rounds * 20, [&] {
      qsf::ForcingSeries read;
      found.clear();
      qsf::checks::ReadForcingText(settings.inputPath, bytes, settings.stepsPerDay(), read, found,
                                   &spare);
      // Hands this round's series to the next call as its spare; only the first round starts with
      // an empty one.
      spare = std::move(read);
    });
    // Milliseconds times 1e6 are nanoseconds: 1.752 ms over 17520 rows is 100 ns a row.
    std::printf(
        "    the input's bytes in memory, %zu rows: reader %.3f ms (%.1f ns a row), "
        "reader and checks %.3f ms (%.1f ns a row)\n",
        rows, alone, 1e6 * alone / static_cast<double>(rows), both,
        1e6 * both / static_cast<double>(rows));
  }
  // One thread first, then 0, which is reported as all cores. The cost of the checks was measured
  // once above and is set against both times.
  for (int threads : {1, 0}) {
    run.ensemble.threads = threads;
    const double whole = Best(rounds, [&] {
      // Each round works on its own copy, so nothing a run changes in the settings carries over to
      // the next.
      qsf::RunSettings s = settings;
      qsf::ParameterLibrary library;
      qsf::ResultSeries results;
      if (qsf::RunCommand(s, library, results, {}, run) != qsf::RunOutcome::kSucceeded) {
        std::exit(1);
      }
    });
    // Checks of 0.5 ms against a run of 50 ms print as +1.00 %. The limit is printed for the
    // reader to compare; the exit status does not depend on it.
    std::printf("    %-9s run %7.1f ms: checks +%.2f %% (must stay under 10)\n",
                threads == 1 ? "1 thread:" : "all cores:", whole, 100 * checks / whole);
  }
  // The runs were given this folder for their output, so it goes only after the last of them.
  std::filesystem::remove_all(folder);
  return 0;
}
