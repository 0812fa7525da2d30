// qsf-batch: one run of the QSF button from a script.
//
//   qsf-batch [options] SETTINGS_FILE INPUT_FILE OUTPUT_DIR
//
// It loads the settings file over the defaults as Load Setting does, takes
// the input file and the output folder from its arguments, and runs the same
// run command as the dialog, with the generator at its start state, so it
// writes what the first run of a freshly started dialog would write. Every
// message box's text goes to standard error.
#include <sys/stat.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "engine/attribution.h"
#include "engine/cpu_count.h"
#include "engine/ensemble_plan.h"
#include "engine/draw.h"
#include "engine/qsf.h"
#include "files/attribution_file.h"
#include "files/forcing_file.h"
#include "files/input_checks.h"
#include "files/result_files.h"
#include "files/settings_file.h"
#include "platform/afx.h"
#include "platform/console.h"
#include "platform/file_identity.h"
#include "platform/native_files.h"
#include "platform/out_of_memory.h"
#include "platform/platform.h"
#include "qsf_version.h"
#include "run/run_command.h"
#include "run/run_options.h"
#include "tools/attribution_plot.h"
#include "tools/command_line.h"
#include "tools/file_collision.h"
#include "tools/file_failure.h"
#include "tools/fixed_text.h"
#include "tools/output_set_report.h"
#include "tools/import_record.h"
#include "tools/provenance.h"
#include "tools/sites.h"
#include "tools/svg_plot.h"

namespace qsf {
namespace {

// The help text; the file names and the members' range come from the
// writers' and the engine's own tables.
const char* Help() {
  static const std::string help = [] {
    std::string names = "  ";
    for (std::string_view suffix : kResultSuffixes) names.append("TITLE").append(suffix) += "  ";
    names.append("TITLE").append(kSettingsEchoSuffix);
    return std::string(
               "Usage: qsf-batch [options] SETTINGS_FILE INPUT_FILE OUTPUT_DIR\n"
               "       qsf-batch [options] --sites LIST [--sites-log FILE]\n"
               "\n"
               "Runs QSF once, as the desktop program's QSF button does. The settings file\n"
               "(the key:value lines that Save Setting writes) is loaded over the\n"
               "defaults; INPUT_FILE is the time-step file; the three result files and the\n"
               "settings echo go to OUTPUT_DIR, which must exist, named after INPUT_FILE\n"
               "without its folder and last extension:\n") +
           names + "\n" +
           "A relative PRM_file in the settings file is taken from the current folder.\n"
           "\n"
           "Options:\n"
           "  --bootstrap N   ensemble members, 1 to " +
           std::to_string(kMaxBootstrap) + " (instead of BootstrapNum)\n" +
           "  --prm FILE      parameter file (instead of PRM_file)\n"
           "  --plot FILE     also draw the results as an SVG picture in FILE (with\n"
           "                  --attribution, each class's share of the spread below)\n"
           "  --attribution FILE\n"
           "                  also write the ensemble's limit for infinitely many\n"
           "                  members per day and year: mean, standard deviation, each\n"
           "                  class's share of the variance, the run's own mean and\n"
           "                  standard deviation and the standard error of its mean\n"
           "  --attribution-steps\n"
           "                  the attribution file also has a row per step\n"
           "  --title TITLE   name the result files TITLE" +
           std::string(kStepFileSuffix) + ", ... instead of\n" +
           "                  after INPUT_FILE, so sites sharing an input file name can\n"
           "                  share OUTPUT_DIR\n"
           "  --provenance FILE\n"
           "                  also write a JSON record of the run: version, source\n"
           "                  revision, command line, times, threads, every file read\n"
           "                  and written with its SHA-256, the settings, the generator\n"
           "                  state before and after\n"
           "  --provenance-dir DIR\n"
           "                  the same record as DIR/TITLE.qsf.provenance.json\n"
           "  --threads N     worker threads, 0 = one per CPU this process may use\n"
           "                  (affinity mask, cgroup quota, SLURM_CPUS_PER_TASK), the\n"
           "                  default; the results are the same for every N\n"
           "  --quiet         no success message and no progress bar; errors still show\n"
           "  --strict        stop with status 1, before anything runs or is written,\n"
           "                  when the checks find anything to warn about\n"
           "  --check         run the checks only (and list the fractions that make the\n"
           "                  sum, and whether PRM_file names a file it can read);\n"
           "                  write nothing; status 1 when there is a warning\n"
           "  --sites LIST    run every site of LIST in this one process, side by side\n"
           "                  on the threads: each line is SETTINGS_FILE INPUT_FILE\n"
           "                  OUTPUT_DIR (blank-separated; blank lines and # lines are\n"
           "                  skipped; OUTPUT_DIR is made when missing), and each site\n"
           "                  writes what a lone run of its line writes. Messages start\n"
           "                  with LIST:LINE:, a summary closes; status 1 when any site\n"
           "                  failed (the others still run). --threads N runs N sites\n"
           "                  at once (0: twice the usable CPUs, as sites wait for\n"
           "                  their files to reach the disk)\n"
           "  --sites-log FILE\n"
           "                  with --sites, a tab-separated table: line, input,\n"
           "                  outcome, seconds; a row is added as each site ends (a\n"
           "                  log that exists is continued)\n"
           "  --chunk I/N     with --sites, run only the I-th of N near-equal slices of\n"
           "                  LIST (one array task's share); lines keep their numbers\n"
           "  --skip-done LOG with --sites, leave out the sites LOG shows done whose\n"
           "                  four files are all in place (continue a killed run or a\n"
           "                  failed array task; LOG may be the --sites-log itself)\n"
           "  --help          show this help and exit\n"
           "  --version       show the version and exit\n"
           "\n"
           "Messages go to standard error. A progress bar shows there while a long run\n"
           "works, when standard error is a terminal. Before the run, checks of the\n"
           "three files print what the run would read without a word but is rarely\n"
           "meant (a -9999 read as a flux, a header read as data, labels that do not\n"
           "step as the run assumes, a misspelt key) as\n"
           "  qsf-batch: warning: FILE:LINE: TEXT\n"
           "and the run goes on as before. An INPUT_FILE in a layout qsf-import reads\n"
           "(a flux network's CSV, a TOA5 logger file) is refused, naming the\n"
           "qsf-import command that makes a QSF input of it. When a file cannot be\n"
           "read or written, a line naming it and the system's reason follows the\n"
           "run's own message.\n"
           "Exit status: 0 after \"QSF successfully done.\"; 1 when the settings file\n"
           "cannot be read, a check or a stage of the run fails (a parameter file with\n"
           "no set for any class of the run among them), the input is refused, or the\n"
           "plot cannot be written; 2 for a usage error.\n";
  }();
  return help.c_str();
}

// The run's options in the one record every front end fills; what is this
// program's own beside it.
struct Options {
  RunOptions run;
  std::string settingsPath, inputPath, outputDir;
  std::string plotPath;
  bool quiet = false;
  bool checkOnly = false;
  std::string title;  // empty: from the input file's name
  std::string sitesPath, sitesLogPath;
  int chunkIndex = 0, chunkCount = 0;  // --chunk I/N; 0: the whole list
  std::string skipDonePath;
};

// Members done / total with the time left, redrawn at most ten times a
// second and only once the run has taken more than a moment.
class ProgressBar {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressBar(const char* unit = "members") : unit_(unit) {}

  // May be called as often as the work likes: the tests below return before anything is formatted
  // unless a redraw is due. The bar has no lock, so Update and Clear must not run at the same
  // moment.
  void Update(int done, int total) {
    const Clock::time_point now = Clock::now();
    if (now - start_ < std::chrono::milliseconds(400)) return;
    // Tested before the 100 ms limit, so the last call removes the bar even when a redraw has just
    // happened.
    if (done >= total) {
      Clear();
      return;
    }
    // last_ has no meaning until something was drawn; after Clear a redraw comes at once.
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    constexpr int kCells = 30;
    // Widened before multiplying, as done * 30 would overflow an int from about 71.6 million on.
    // 250 of 1000 fills 7 cells (7500 / 1000, rounded down) and leaves 23 dots.
    const int filled =
        total > 0 ? static_cast<int>(static_cast<long long>(done) * kCells / total) : 0;
    std::string line = "\r[";
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(kCells - filled), '.');
    line += "] " + std::to_string(done) + "/" + std::to_string(total) + " " + unit_;
    if (done > 0) {
      const double elapsed = std::chrono::duration<double>(now - start_).count();
      // Assumes the rest goes at the average pace so far: 200 of 1000 after 5 s gives 5 * 800 /
      // 200 = 20 s. With nothing done there is no pace, hence the test above.
      const double left = elapsed * (total - done) / done;
      // Adding 0.5 rounds to the nearest whole number: 90 s becomes 90 / 60 + 0.5 = 2 min, and 89
      // s still shows 1 min.
      line += left < 1 ? std::string(", under a second left")
              : left < 60
                  ? ", about " + std::to_string(static_cast<int>(left + 0.5)) + " s left"
                  : ", about " + std::to_string(static_cast<int>(left / 60 + 0.5)) + " min left";
    }
    // Erases what a longer previous line left to the right, such as when the time text gets
    // shorter.
    line += "\x1b[K";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    drawn_ = true;
  }

  // Returns to the start of the line and erases it without a line feed, so the next output takes
  // the bar's place. Does nothing when no bar is up, so callers need not ask first.
  void Clear() {
    if (!drawn_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  const char* unit_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_;
  bool drawn_ = false;
};

// The console (a message always starts on a line of its own, never after a
// progress bar), and the machine's files with the last failure kept.
class BatchPlatform : public platform::ConsoleServices, public platform::FileSystem {
 public:
  // The bar is not owned and may be null; it has to live longer than this object.
  explicit BatchPlatform(ProgressBar* progress) : progress_(progress) {}

  FileFailureRecorder failures;
  OutputSetReport replaced;
  FileLog* files = nullptr;  // set when a provenance record is kept
  // Each file is read once (the checks look at the bytes the run reads), so
  // a pipe or a FIFO works as an input as a regular file does.
  platform::IoStatus ReadWholeFile(const std::string& path, std::string* contents) override {
    platform::IoStatus status =
        failures.NoteRead(platform::NativeFileSystem().ReadWholeFile(path, contents));
    if (files) files->NoteRead(path, status, *contents);
    return status;
  }
  platform::IoStatus OpenForWriting(const std::string& path,
                                    std::unique_ptr<platform::WritableFile>* file) override {
    platform::IoStatus status =
        failures.NoteCreate(platform::NativeFileSystem().OpenForWriting(path, file), file);
    status = replaced.Note(path, std::move(status), file);
    return files ? files->NoteCreate(path, std::move(status), file) : status;
  }
  void ShowMessage(std::string_view text) override {
    if (progress_) progress_->Clear();
    ConsoleServices::ShowMessage(text);
  }

 private:
  ProgressBar* progress_;
};

// --quiet drops the outcome box of a run that succeeded, whatever it says.
OutcomeReport QuietReport(bool quiet) {
  if (!quiet) return {};
  return [](RunOutcome outcome, std::string_view message) {
    if (outcome != RunOutcome::kSucceeded) AfxMessageBox(message);
  };
}

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "qsf-batch: %s\nTry 'qsf-batch --help' for more information.\n",
               problem.c_str());
  return kExitUsage;
}

// Accepts text only when all of it is a decimal number within lo and hi, both included. from_chars
// takes no leading blank or plus sign and reports overflow; the end test turns away "12x", where
// it stops at the x. Empty text fails too, and *out keeps its old value on failure.
bool ParseInt(std::string_view text, int lo, int hi, int* out) {
  int v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Returns -1 to go on, or the exit status.
int ParseArguments(int argc, char** argv, Options* o) {
  std::vector<std::string> positional;
  CommandLine args(argc, argv);
  int exitStatus = -1;
  while (args.NextOption(&positional, Help(), "qsf-batch " QSF_VERSION "\n" QSF_VERSION_NOTICE,
                         &exitStatus)) {
    const std::string& name = args.name();
    const std::string& arg = args.arg();
    std::string value;
    auto needValue = [&] { return args.TakeValue(&value); };
    if (name == "--quiet" || name == "-q") {
      o->quiet = true;
    } else if (name == "--strict") {
      o->run.strict = true;
    } else if (name == "--check") {
      o->checkOnly = true;
    } else if (name == "--bootstrap") {
      if (!needValue()) return UsageError("--bootstrap needs a number");
      if (!ParseInt(value, 1, kMaxBootstrap, &o->run.members)) {
        return UsageError("--bootstrap takes a whole number from 1 to " +
                          std::to_string(kMaxBootstrap) + ", not '" + value + "'");
      }
    } else if (name == "--threads") {
      if (!needValue()) return UsageError("--threads needs a number");
      if (!ParseInt(value, 0, 4096, &o->run.ensemble.threads)) {
        return UsageError("--threads takes a whole number from 0 to 4096, not '" + value + "'");
      }
    } else if (name == "--prm") {
      if (!needValue() || value.empty()) return UsageError("--prm needs a file");
      o->run.parameterPath = value;
    } else if (name == "--attribution") {
      if (!needValue() || value.empty()) return UsageError("--attribution needs a file");
      o->run.attributionPath = value;
    } else if (name == "--title") {
      if (!needValue() || value.empty()) return UsageError("--title needs a name");
      if (value.find_first_of(platform::kPathSeparator == '/' ? "/" : "/\\") != std::string::npos) {
        return UsageError("--title names files in OUTPUT_DIR and takes no folder: '" + value + "'");
      }
      o->title = value;
    } else if (name == "--provenance") {
      if (!needValue() || value.empty()) return UsageError("--provenance needs a file");
      o->run.provenancePath = value;
    } else if (name == "--provenance-dir") {
      if (!needValue() || value.empty()) return UsageError("--provenance-dir needs a folder");
      o->run.provenanceDir = value;
    } else if (name == "--attribution-steps") {
      o->run.attributionSteps = true;
    } else if (name == "--sites") {
      if (!needValue() || value.empty()) return UsageError("--sites needs a list file");
      o->sitesPath = value;
    } else if (name == "--chunk") {
      const size_t slash = needValue() ? value.find('/') : std::string::npos;
      if (slash == std::string::npos ||
          !ParseInt(std::string_view(value).substr(slash + 1), 1, 1000000, &o->chunkCount) ||
          !ParseInt(std::string_view(value).substr(0, slash), 1, o->chunkCount, &o->chunkIndex)) {
        return UsageError("--chunk takes I/N, the I-th of N slices (1 <= I <= N), not '" + value +
                          "'");
      }
    } else if (name == "--skip-done") {
      if (!needValue() || value.empty()) return UsageError("--skip-done needs a sites log");
      o->skipDonePath = value;
    } else if (name == "--sites-log") {
      if (!needValue() || value.empty()) return UsageError("--sites-log needs a file");
      o->sitesLogPath = value;
    } else if (name == "--plot") {
      if (!needValue() || value.empty()) return UsageError("--plot needs a file");
      o->plotPath = value;
    } else {
      return UsageError("unknown option '" + arg + "'");
    }
  }
  if (exitStatus >= 0) return exitStatus;
  if (!o->sitesPath.empty()) {
    if (!positional.empty())
      return UsageError("--sites takes its sites from LIST, not from arguments");
    if (!o->plotPath.empty() || !o->run.attributionPath.empty() || o->checkOnly ||
        !o->title.empty() || !o->run.provenancePath.empty() || !o->run.provenanceDir.empty()) {
      return UsageError(
          "--plot, --attribution, --check, --title and --provenance take one site, not --sites");
    }
    return -1;
  }
  if (!o->sitesLogPath.empty()) return UsageError("--sites-log goes with --sites");
  if (o->chunkCount > 0) return UsageError("--chunk goes with --sites");
  if (!o->skipDonePath.empty()) return UsageError("--skip-done goes with --sites");
  if (positional.size() != 3) {
    return UsageError(positional.size() < 3 ? "SETTINGS_FILE, INPUT_FILE and OUTPUT_DIR are needed"
                                            : "too many arguments");
  }
  o->settingsPath = positional[0];
  o->inputPath = positional[1];
  o->outputDir = positional[2];
  return -1;
}

// The line under the plot's title, for example "17520 steps at 48 a day, 365 days, 1 year, 1000
// members". The first year's mean follows unless it is missing, and its standard deviation only
// when that is there as well.
std::string Subtitle(const RunSettings& s, const ResultSeries& r) {
  std::string text =
      std::to_string(r.stepMean.size()) + " steps at " + std::to_string(s.stepsPerDay()) +
      " a day, " + std::to_string(r.dailyMean.size()) + " days, " +
      std::to_string(r.annualMean.size()) + (r.annualMean.size() == 1 ? " year, " : " years, ") +
      std::to_string(s.bootstrapCount) + (s.bootstrapCount == 1 ? " member" : " members");
  if (!r.annualMean.empty() && !IsMissing(r.annualMean[0])) {
    text += "; first year's mean G " + Fixed(r.annualMean[0], 1);
    if (!r.annualStdev.empty() && !IsMissing(r.annualStdev[0])) {
      text += " \xC2\xB1 " + Fixed(r.annualStdev[0], 1);
    }
    text += " W m-2";
  }
  return text;
}

int WriteAttribution(const Options& o, const RunSettings& settings, const ParameterLibrary& library,
                     const ForcingSeries& forcing, const ResultSeries& results,
                     Attribution* attribution) {
  ComputeAttribution(settings, library, forcing, o.run.attributionSteps, *attribution);
  const platform::IoStatus status =
      WriteAttributionFile(o.run.attributionPath, *attribution, results, settings.bootstrapCount,
                           forcing.timeLabels, settings.stepsPerDay());
  if (!status.ok()) {
    std::fprintf(stderr, "qsf-batch: the attribution was not written: %s\n",
                 status.Describe().c_str());
    return kExitFailed;
  }
  if (!o.quiet) {
    // "Are K members enough" as a number, per year: how far the run's mean
    // lies from the limit, in standard errors. Plain ASCII: a console on
    // another code page shows it as written.
    const LimitSeries& limit = attribution->annual;
    for (std::size_t y = 0; y < limit.mean.size() && y < results.annualMean.size(); ++y) {
      const double mean = results.annualMean[y],
                   sd = y < results.annualStdev.size() ? results.annualStdev[y] : MISSING_VALUE;
      const double se = StandardError(limit.stdev[y], settings.bootstrapCount);
      if (IsMissing(limit.mean[y]) || IsMissing(mean) || IsMissing(sd) || IsMissing(se)) continue;
      std::string line =
          "qsf-batch: year " + std::to_string(y + 1) + ": mean G " + Fixed(mean, 3) + " +- " +
          Fixed(sd, 3) + " W m-2 over " + std::to_string(settings.bootstrapCount) + " members, " +
          Fixed(limit.mean[y], 3) + " +- " + Fixed(limit.stdev[y], 3) + " in the limit";
      line += se > 0 ? ", " + Fixed(std::fabs(mean - limit.mean[y]) / se, 2) +
                           " standard errors (" + Fixed(se, 3) + ") from it"
                     : ", no spread";
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
  return kExitOk;
}

// With an attribution, the picture holds its stacked shares below the run.
int WritePlot(const Options& o, const RunSettings& settings, const ForcingSeries& forcing,
              const ResultSeries& results, const Attribution* attribution) {
  const plot::Figure figure = plot::ResultFigure(
      forcing.timeLabels, results, settings.stepsPerDay(),
      plot::SystemTextToUtf8(settings.fileTitle) + ": modelled G", Subtitle(settings, results));
  platform::IoStatus status;
  if (attribution) {
    const plot::Figure shares = plot::AttributionFigure(
        forcing.timeLabels, *attribution, static_cast<long>(results.stepMean.size()),
        settings.stepsPerDay(),
        plot::SystemTextToUtf8(settings.fileTitle) + ": where the spread comes from",
        "each class's share of the daily variance, for infinitely many members");
    // Both figures are rendered first and stacked into one document, because the option names a
    // single file.
    status = platform::WriteWholeFile(
        o.plotPath, plot::StackSvg({plot::RenderSvg(figure), plot::RenderSvg(shares)}));
  } else {
    status = plot::WriteSvg(o.plotPath, figure);
  }
  if (!status.ok()) {
    std::fprintf(stderr, "qsf-batch: the plot was not written: %s\n", status.Describe().c_str());
    return kExitFailed;
  }
  return kExitOk;
}

// After a run's own failure message: which file failed, and why.
int NameFailedFile(const BatchPlatform& console, int status) {
  // Empty when the failure was not about a file, as with a check that did not pass; then nothing
  // is added. The status comes back unchanged so a caller can return this call directly.
  if (!console.failures.Last().empty()) {
    std::fprintf(stderr, "qsf-batch: %s\n", console.failures.Last().c_str());
  }
  return status;
}

// What a run writes besides its own files; each failure is reported, the
// first decides the exit status.
// They use the series the run read: the input is not opened again (a pipe
// would be empty, a file may have changed).
int WriteExtras(const Options& o, const RunSettings& settings, const ParameterLibrary& library,
                const ForcingSeries& forcing, const ResultSeries& results) {
  if (o.run.attributionPath.empty() && o.plotPath.empty()) return kExitOk;
  int status = kExitOk;
  Attribution attribution;
  const bool attributed = !o.run.attributionPath.empty();
  if (attributed) {
    status = WriteAttribution(o, settings, library, forcing, results, &attribution);
  }
  if (!o.plotPath.empty()) {
    const int plotted =
        WritePlot(o, settings, forcing, results, attributed ? &attribution : nullptr);
    if (status == kExitOk) status = plotted;
  }
  return status;
}

// --check's look at what the checks of the files cannot see: the parameter
// file the run would read and a site with no fraction at all. Prints a
// warning line for each; returns how many.
long CheckParameterPath(const Options& o, const RunSettings& settings, const RunInputs& inputs) {
  long warnings = 0;
  const std::string from = o.run.parameterPath ? std::string("--prm") : o.settingsPath;
  if (settings.parameterPath.empty()) {
    std::fprintf(stderr,
                 "qsf-batch: warning: %s: PRM_file is empty: the run stops with \"%s\"; name "
                 "the parameter file there or give --prm FILE\n",
                 o.settingsPath.c_str(), std::string(run_messages::kSetParameters).c_str());
    ++warnings;
  } else if (!inputs.parameterStatus.ok()) {
    std::fprintf(stderr,
                 "qsf-batch: warning: %s (the parameter file of %s): the run stops with \"%s\"\n",
                 DescribeFileFailure(inputs.parameterStatus, false).c_str(), from.c_str(),
                 std::string(run_messages::kParametersFailed).c_str());
    ++warnings;
  }
  bool any = false;
  for (LandCoverClass c : kAllClasses) any = any || settings.fractionOf(c) != 0;
  if (!any) {
    std::fprintf(stderr,
                 "qsf-batch: warning: %s: every fraction is 0: set the site's fractions (the "
                 "classes' shares of its surface, summing to 1)\n",
                 o.settingsPath.c_str());
    ++warnings;
  }
  return warnings;
}

// After a run's own failure message: which file failed, and why. A read's
// failure is the one the run reported (each file was read once, before the
// run); a write's is the last that failed.
void NameFailedRead(const RunInputs& inputs, const BatchPlatform& console, RunEnd end) {
  if (const platform::IoStatus* failed = FailedRead(inputs, end)) {
    std::fprintf(stderr, "qsf-batch: %s\n", DescribeFileFailure(*failed, false).c_str());
  } else if (end.stage != RunStage::kCheck && end.stage != RunStage::kParameters) {
    NameFailedFile(console, kExitFailed);
  }
}

// The checks before the run, of the bytes the run reads. Returns -1 to go
// on with the run, or the exit status (--check, --strict with a warning, an
// input that is a network's file).
int RunChecks(const Options& o, const RunSettings& settings, const RunInputs& inputs) {
  std::vector<checks::Finding> findings = inputs.findings;
  // Notes are for a look before the run, not for every run's log.
  if (!o.checkOnly) std::erase_if(findings, [](const checks::Finding& f) { return f.note; });
  const std::string lines = checks::FormatFindings("qsf-batch", findings);
  std::fputs(lines.c_str(), stderr);
  long warnings = checks::CountWarnings(findings);
  if (!inputs.foreignLayout.empty()) {
    // Never a QSF input, whatever the checks say of it: the run would take
    // its first columns for a label and a flux.
    std::fprintf(stderr, "qsf-batch: %s\n",
                 ForeignLayoutMessage(settings.inputPath, inputs).c_str());
    return kExitFailed;
  }
  if (o.checkOnly) {
    bool sumPasses = false;
    std::fprintf(stderr, "qsf-batch: check: fractions %s\n",
                 checks::DescribeFractionSum(settings, &sumPasses).c_str());
    warnings += CheckParameterPath(o, settings, inputs);
    std::fprintf(stderr, "qsf-batch: check: %ld warning(s), %ld note(s); nothing was run\n",
                 warnings, static_cast<long>(findings.size()) - checks::CountWarnings(findings));
    return warnings > 0 || !sumPasses ? kExitFailed : kExitOk;
  }
  if (o.run.strict && warnings > 0) {
    std::fprintf(stderr, "qsf-batch: --strict: %ld warning(s); nothing was run or written\n",
                 warnings);
    return kExitFailed;
  }
  return -1;
}

// The text for the record's outcome field. The switch has no default, so compilers that warn about
// unhandled enumerators point out a new outcome; the last return serves values outside the
// enumeration.
const char* OutcomeName(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kSucceeded:
      return "succeeded";
    case RunOutcome::kCheckFailed:
      return "check failed";
    case RunOutcome::kStageFailed:
      return "stage failed";
    case RunOutcome::kOutOfMemory:
      return "out of memory";
  }
  return "unknown";
}

// Where the provenance record goes: --provenance, --provenance-dir's file.
std::vector<std::string> ProvenancePaths(const Options& o, const RunSettings& settings) {
  std::vector<std::string> paths;
  if (!o.run.provenancePath.empty()) paths.push_back(o.run.provenancePath);
  if (!o.run.provenanceDir.empty()) {
    paths.push_back(o.run.provenanceDir + platform::kPathSeparator + settings.fileTitle +
                    ".qsf.provenance.json");
  }
  return paths;
}

// No file the run writes may be one it reads or another it writes, however
// the arguments spell them. Returns -1 to go on, or the exit status.
int RefuseCollisions(const Options& o, const RunSettings& settings) {
  std::vector<NamedFile> files = {
      {"SETTINGS_FILE", o.settingsPath, false},
      {"INPUT_FILE", settings.inputPath, false},
      {o.run.parameterPath ? "--prm" : "PRM_file", settings.parameterPath, false}};
  for (std::string_view suffix : kResultSuffixes) {
    files.push_back({"the result file", OutputFilePath(settings, suffix), true});
  }
  files.push_back({"the settings echo", OutputFilePath(settings, kSettingsEchoSuffix), true});
  files.push_back({"--plot", o.plotPath, true});
  files.push_back({"--attribution", o.run.attributionPath, true});
  const std::vector<std::string> records = ProvenancePaths(o, settings);
  for (size_t i = 0; i < records.size(); ++i) {
    const bool fromDir = !o.run.provenanceDir.empty() && i + 1 == records.size();
    files.push_back({fromDir ? "--provenance-dir's record" : "--provenance", records[i], true});
  }
  const std::string collision = FindCollision(files);
  if (collision.empty()) return -1;
  std::fprintf(stderr, "qsf-batch: %s: nothing was run or written\n", collision.c_str());
  return kExitUsage;
}

// Written last, once the run's own files are safe; a record that cannot be
// written fails the run (exit 1), as a paper's numbers without it would.
int WriteProvenance(const Options& o, int argc, char** argv, const RunSettings& settings,
                    const ResultSeries& results, RunOutcome outcome, int status,
                    const FileLog& files, ProvenanceRecord& record) {
  record.program = "qsf-batch";
  record.version = QSF_VERSION;
  record.commandLine.assign(argv, argv + argc);
  record.endTime = UtcNow();
  const CpuLimits limits = ReadCpuLimits();
  record.cores = limits.machine;
  record.usableCpus = UsableCpus(limits);
  // The engine's own choice, so the record says what the run did.
  record.threads = ensemble::ChooseThreads(o.run.ensemble.threads, settings.bootstrapCount);
  record.settings = settings;
  record.steps = results.stepMean.size();
  record.days = results.dailyMean.size();
  record.years = results.annualMean.size();
  record.outcome = OutcomeName(outcome);
  record.exitStatus = status;
  record.importRecord = FindImportRecord(settings.inputPath, &record.importUtcOffset);
  record.reads = files.reads();
  record.writes = files.writes();
  const std::string text = platform::ToPlatformLineEnds(FormatProvenanceJson(record));
  for (const std::string& path : ProvenancePaths(o, settings)) {
    const platform::IoStatus written = platform::WriteWholeFile(path, text);
    if (!written.ok()) {
      std::fprintf(stderr, "qsf-batch: the provenance record was not written: %s\n",
                   written.Describe().c_str());
      status = kExitFailed;
    }
  }
  return status;
}

// The sites of a --skip-done log: those it shows done whose four files are
// still in place are left out.
std::vector<sites::Site> LeaveOutDone(const Options& o, std::vector<sites::Site> siteList,
                                      size_t* skipped, int* status) {
  std::string text;
  const platform::IoStatus read = platform::Files().ReadWholeFile(o.skipDonePath, &text);
  if (!read.ok()) {
    // No log yet: the first run of a set that will be continued.
    std::error_code ec;
    if (std::filesystem::exists(o.skipDonePath, ec) || ec) {
      std::fprintf(stderr, "qsf-batch: --skip-done: %s\n",
                   DescribeFileFailure(read, false).c_str());
      *status = kExitFailed;
    }
    return siteList;
  }
  std::set<std::pair<long, std::string>> done;
  for (auto& row : sites::DoneInLog(text)) done.insert(std::move(row));
  std::erase_if(siteList, [&](const sites::Site& site) {
    const bool leave = site.problem.empty() && done.count({site.line, site.inputPath}) > 0 &&
                       sites::FilesInPlace(site);
    *skipped += leave;
    return leave;
  });
  return siteList;
}

// --sites: every line of the list, side by side; see tools/sites.h.
int RunSiteList(const Options& o) {
  const std::string collision =
      FindCollision({{"--sites", o.sitesPath, false}, {"--sites-log", o.sitesLogPath, true}});
  if (!collision.empty()) {
    std::fprintf(stderr, "qsf-batch: %s: nothing was run or written\n", collision.c_str());
    return kExitUsage;
  }
  std::string list;
  if (const platform::IoStatus status = platform::Files().ReadWholeFile(o.sitesPath, &list);
      !status.ok()) {
    std::fprintf(stderr, "qsf-batch: %s\n", DescribeFileFailure(status, false).c_str());
    return kExitFailed;
  }
  std::vector<sites::ListWarning> warnings;
  std::vector<sites::Site> siteList = sites::ParseSiteList(list, &warnings);
  for (const sites::ListWarning& w : warnings) {
    std::fprintf(stderr, "qsf-batch: warning: %s:%ld: %s\n", o.sitesPath.c_str(), w.line,
                 w.text.c_str());
  }
  if (siteList.empty()) {
    std::fprintf(stderr, "qsf-batch: %s names no site\n", o.sitesPath.c_str());
    return kExitFailed;
  }
  if (o.chunkCount > 0) {
    const size_t all = siteList.size();
    siteList = sites::Chunk(siteList, o.chunkIndex, o.chunkCount);
    if (siteList.empty()) {
      // More chunks than sites: an array task with nothing to do.
      if (!o.quiet) {
        std::fprintf(stderr, "qsf-batch: %s: chunk %d/%d holds no site (the list has %zu)\n",
                     o.sitesPath.c_str(), o.chunkIndex, o.chunkCount, all);
      }
      return kExitOk;
    }
  }
  // The log must not be a file any site reads or writes.
  if (!o.sitesLogPath.empty()) {
    const std::optional<platform::FileId> log = platform::IdentifyFile(o.sitesLogPath);
    for (const sites::Site& site : siteList) {
      if (!log || !site.problem.empty()) continue;
      RunSettings settings;
      settings.outputDir = site.outputDir;
      settings.fileTitle = FileTitleOf(site.inputPath);
      // The site's parameter file too; a log that does not exist yet can be
      // none of the files a site reads, so its settings are read only then.
      std::string parameterPath;
      if (o.run.parameterPath) {
        parameterPath = *o.run.parameterPath;
      } else if (std::string text; log->name.empty() &&
                                   platform::Files().ReadWholeFile(site.settingsPath, &text).ok()) {
        ApplySettingsText(text, settings);
        parameterPath = settings.parameterPath;
      }
      std::vector<NamedFile> files = {
          {"--sites-log", o.sitesLogPath, true},
          {"SETTINGS_FILE", site.settingsPath, false},
          {"INPUT_FILE", site.inputPath, false},
          {o.run.parameterPath ? "--prm" : "PRM_file", parameterPath, false}};
      for (std::string_view suffix : kResultSuffixes) {
        files.push_back({"the result file", OutputFilePath(settings, suffix), true});
      }
      files.push_back({"the settings echo", OutputFilePath(settings, kSettingsEchoSuffix), true});
      if (const std::string c = FindCollision(files); !c.empty()) {
        std::fprintf(stderr, "qsf-batch: %s:%ld: %s: nothing was run or written\n",
                     o.sitesPath.c_str(), site.line, c.c_str());
        return kExitUsage;
      }
    }
  }
  int status = kExitOk;
  size_t skipped = 0;
  if (!o.skipDonePath.empty()) siteList = LeaveOutDone(o, std::move(siteList), &skipped, &status);
  if (status != kExitOk) return status;
  if (siteList.empty()) {
    if (!o.quiet) {
      std::fprintf(stderr, "qsf-batch: %s: every site is done already (%zu)\n", o.sitesPath.c_str(),
                   skipped);
    }
    return kExitOk;
  }
  // The log grows a row as each site ends, so a killed run leaves the list
  // of the sites it finished; a log that exists is continued.
  std::mutex logMutex;
  platform::IoStatus logStatus;
  if (!o.sitesLogPath.empty()) {
    std::string before;
    if (!platform::Files().ReadWholeFile(o.sitesLogPath, &before).ok() || before.empty()) {
      logStatus = platform::Files().AppendToFile(o.sitesLogPath, sites::kSitesLogHeader);
    }
  }
  const auto started = std::chrono::steady_clock::now();
  const bool showProgress = !o.quiet && isatty(STDERR_FILENO);
  ProgressBar bar("sites");
  sites::Options options;
  options.listName = o.sitesPath;
  options.run = o.run;  // whole: an option added to the record reaches every site
  options.quiet = o.quiet;
  if (showProgress) {
    options.progress = [&bar](int done, int total) { bar.Update(done, total); };
    options.beforeMessage = [&bar] { bar.Clear(); };
  }
  if (!o.sitesLogPath.empty() && logStatus.ok()) {
    options.siteDone = [&](const sites::Site& site, const sites::SiteResult& result) {
      std::lock_guard<std::mutex> lock(logMutex);
      if (!logStatus.ok()) return;
      logStatus =
          platform::Files().AppendToFile(o.sitesLogPath, sites::FormatSitesLogRow(site, result));
    };
  }
  const std::vector<sites::SiteResult> results = sites::RunSites(siteList, options);
  bar.Clear();
  for (const sites::SiteResult& r : results) {
    if (r.outcome != sites::Outcome::kSucceeded) status = kExitFailed;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!o.quiet || status != kExitOk) {
    std::string summary = sites::Summary(o.sitesPath, siteList, results, seconds);
    if (skipped > 0) {
      summary.insert(summary.size() - 1,
                     "; " + std::to_string(skipped) + " left out, done already (--skip-done)");
    }
    std::fputs(summary.c_str(), stderr);
  }
  if (!logStatus.ok()) {
    std::fprintf(stderr, "qsf-batch: the sites log was not written: %s\n",
                 logStatus.Describe().c_str());
    status = kExitFailed;
  }
  return status;
}

// A run's end: its files are synced, closed and in place and its messages
// written, so what it still holds (the series, the results, the library)
// goes with the process instead of being freed piece by piece first. Only
// the C streams are left to flush, as exit would. Where a sanitizer looks
// for leaks at exit, the usual return.
#if defined(__SANITIZE_ADDRESS__)
int EndRun(int status) { return status; }
#else
[[noreturn]] int EndRun(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
#endif

int Main(int argc, char** argv) {
  Options o;
  if (const int status = ParseArguments(argc, argv, &o); status >= 0) return status;
  if (!o.sitesPath.empty()) return RunSiteList(o);

  const bool showProgress = !o.quiet && isatty(STDERR_FILENO);
  auto progress = showProgress ? std::make_unique<ProgressBar>() : nullptr;
  BatchPlatform console(progress.get());
  platform::ScopedServices installed(&console);
  platform::ScopedFileSystem filesInstalled(&console);
  // The provenance record starts before the settings file is read, so that
  // it lists that file too.
  const bool recording = !o.run.provenancePath.empty() || !o.run.provenanceDir.empty();
  FileLog files;
  ProvenanceRecord record;
  if (recording) {
    record.startTime = UtcNow();
    console.files = &files;
  }

  RunSettings settings;
  std::vector<checks::Finding> settingsFindings;
  if (!LoadRunSettings(o.settingsPath, o.run, settings, settingsFindings)) {
    return NameFailedFile(console, kExitFailed);
  }
  settings.inputPath = o.inputPath;
  settings.outputDir = o.outputDir;
  settings.fileTitle = o.title.empty() ? FileTitleOf(o.inputPath) : o.title;
  if (!o.checkOnly) {
    if (const int status = RefuseCollisions(o, settings); status >= 0) return status;
  }
  RunOptions run = o.run;
  if (progress) {
    run.ensemble.progress = [bar = progress.get()](int done, int total) {
      bar->Update(done, total);
    };
  }
  const RunInputs inputs = ReadRunInputs(settings, run, std::move(settingsFindings));
  if (const int status = RunChecks(o, settings, inputs); status >= 0) return status;
  console.failures.Clear();  // the reads' failures are in `inputs`

  if (!settings.inputPath.empty() && settings.parameterPath.empty()) {
    // Before the run's own "Set input setting file.": where to set it.
    std::fprintf(stderr,
                 "qsf-batch: PRM_file is empty in %s: name the parameter file there "
                 "(PRM_file:PATH) or give --prm FILE\n",
                 o.settingsPath.c_str());
  }
  ResultSeries results;
  record.stateBefore = ProcessDraws().state();
  const RunEnd end = RunCommand(settings, inputs, results, run, QuietReport(o.quiet));
  const RunOutcome outcome = end.outcome;
  record.stateAfter = ProcessDraws().state();
  if (progress) progress->Clear();
  int status = kExitFailed;
  if (outcome != RunOutcome::kSucceeded) {
    NameFailedRead(inputs, console, end);
    std::fputs(console.replaced.Describe("qsf-batch", settings).c_str(), stderr);
  } else {
    status = WriteExtras(o, settings, inputs.library, *inputs.forcing, results);
  }
  if (recording) {
    status = WriteProvenance(o, argc, argv, settings, results, outcome, status, files, record);
  }
  return EndRun(status);
}

}  // namespace
}  // namespace qsf

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // A phase's large buffers (the input's bytes, the series, the engine's
  // and the writer's) stay in the heap when freed, for the next phase, or
  // the next site of --sites on the same thread, to take: not mapped afresh,
  // faulted in page by page and unmapped each (every unmap also stops each
  // thread of the process to flush its address cache).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  // The run command reports running out of memory itself; this catches it
  // in the stages around the run (settings, plot), and the handler where
  // nothing can be thrown, so a script sees a plain failure, not an abort.
  return qsf::platform::RunStoppingOnOutOfMemory(qsf::Main, argc, argv);
}
