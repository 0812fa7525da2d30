// qsf-fit: a coefficient set from measurements, and a run scored against them.
//
//   qsf-fit [options] MEASURED_FILE
//   qsf-fit --compare [LABEL=]RESULT_FILE ... [--plot FILE.svg] MEASURED_FILE
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/qsf.h"
#include "files/input_checks.h"
#include "files/number_text.h"
#include "files/result_files.h"
#include "platform/platform.h"
#include "platform/out_of_memory.h"
#include "qsf_version.h"
#include "tools/command_line.h"
#include "tools/file_collision.h"
#include "tools/file_failure.h"
#include "tools/fit.h"
#include "tools/fixed_text.h"
#include "tools/svg_plot.h"

namespace qsf {
namespace {

// The help text; the result file's name comes from the writers' own suffix.
// Made at its first use, inside main's out-of-memory handling, not before
// main.
const char* Help() {
  // The string is static so that the pointer handed out by c_str() stays valid after the return;
  // with an ordinary local the caller would hold freed memory.
  static const std::string help =
      std::string(
          "Usage: qsf-fit [options] MEASURED_FILE\n"
          "       qsf-fit --compare [LABEL=]RESULT_FILE ... [--plot FILE.svg] MEASURED_FILE\n"
          "\n"
          "MEASURED_FILE is laid out like a QSF input file: a line of column names, a\n"
          "line of units, then rows whose first field is the time label. It is read\n"
          "as a run reads its input: #N/A marks a missing value, every other field is\n"
          "read by the run's number reader (so NA reads as 0 and 12abc as 12; each\n"
          "such field is warned about), and -9999.9 is missing. Other markers of a\n"
          "missing value are missing only when --missing names them.\n"
          "\n"
          "Fitting: finds a1, a2, a3 of G = a1*X + a2*dX/dt + a3 by least squares, X\n"
          "being the driving flux and dX/dt its rate of change per hour taken as the\n"
          "model takes it, (X[k+h] - X[k-h]) / 2 with h = 2 steps at 48 steps a day\n"
          "and 1 at 24. The first and last h steps are left out (the model sets their\n"
          "rate to 0), and so is every step where X, a stencil end or G is missing\n"
          "(#N/A, -9999.9, a --missing marker, an absent field, inf or nan). Prints\n"
          "the set as a parameter-file line with each coefficient at full precision\n"
          "(the shortest text that reads back to the same double, so a run with it\n"
          "gives the fit's own bias and RMSE), then comment lines with the standard\n"
          "errors and the fit statistics, so the output can be appended to a\n"
          "parameter file as it is.\n"
          "\n"
          "Comparing: reads the per-step result file of a run (TITLE") +
      std::string(kStepFileSuffix) +
      ")\n"
      "whose input was MEASURED_FILE, checks that its rows line up with the\n"
      "measured ones by time label, and prints steps, bias, RMSE and correlation\n"
      "of the modelled mean G against the measured G.\n"
      "\n"
      "Options:\n"
      "  --flux COL          driving-flux column, 0-based index or name (default 1)\n"
      "  --g COL             measured G column, index or name (default 2)\n"
      "  --steps-per-day N   24 or 48 (default: from the labels' step, as qsf-batch's\n"
      "                      checks read it; 48 where they tell none)\n"
      "  --tag TAG           class tag of the printed line (default GRASS)\n"
      "  --missing LIST      comma-separated field texts that mark a missing value\n"
      "                      besides #N/A, e.g. -9999,NA,NaN (may be repeated)\n"
      "  --compare [LABEL=]FILE  compare a run's per-step results instead of\n"
      "                      fitting; may be given several times\n"
      "  --plot FILE.svg     with --compare: draw measured and modelled G\n"
      "  --help, --version\n"
      "\n"
      "Exit status: 0 on success, 1 when a file cannot be read or the fit or\n"
      "comparison is impossible, 2 for a usage error.\n";
  return help.c_str();
}

// ParseArguments fills this from the command line, and Main then replaces a stepsPerDay of 0 with
// 24 or 48 before Fit or CompareRuns sees it. The columns stay as text because a name can only be
// resolved once the table's header has been read. A non-empty `compare` is what selects comparing
// instead of fitting.
struct Options {
  std::string measuredPath;
  std::string fluxColumn = "1", gColumn = "2";
  int stepsPerDay = 0;  // 0: from the labels
  std::string tag = "GRASS";
  struct Run {
    std::string label, path;
  };
  // Kept in command-line order, which is also the order of the printed rows and of the plot
  // colours.
  std::vector<Run> compare;
  std::string plotPath;
  std::vector<std::string> missing;
};

// Returns the exit status, so a caller can report the problem and leave in one statement.
int UsageError(const std::string& problem) {
  std::fprintf(stderr, "qsf-fit: %s\nTry 'qsf-fit --help' for more information.\n",
               problem.c_str());
  return kExitUsage;
}

// For problems met after the command line was accepted. ReadTable uses it only for the message and
// drops the status.
int Failure(const std::string& problem) {
  std::fprintf(stderr, "qsf-fit: %s\n", problem.c_str());
  return kExitFailed;
}

// Both separators count on every platform. "runs/a.txt" gives "a.txt", a path without a separator
// comes back whole, and one ending in a separator gives an empty string.
std::string BaseName(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Returns -1 when the program should go on, otherwise the exit status to leave with; Main tests
// for >= 0. Everything is checked here before a file is opened.
int ParseArguments(int argc, char** argv, Options* o) {
  std::vector<std::string> positional;
  CommandLine args(argc, argv);
  int exitStatus = -1;
  while (args.NextOption(&positional, Help(), "qsf-fit " QSF_VERSION "\n" QSF_VERSION_NOTICE,
                         &exitStatus)) {
    const std::string& name = args.name();
    const std::string& arg = args.arg();
    std::string value;
    // An empty value is refused like an absent one. This is why an empty plotPath can later stand
    // for "no --plot given".
    auto needValue = [&] { return args.TakeValue(&value) && !value.empty(); };
    if (name == "--flux" || name == "--g" || name == "--tag" || name == "--plot" ||
        name == "--steps-per-day" || name == "--compare" || name == "--missing") {
      if (!needValue()) return UsageError(name + " needs a value");
      if (name == "--flux") o->fluxColumn = value;
      if (name == "--g") o->gColumn = value;
      if (name == "--tag") o->tag = value;
      if (name == "--missing") {
        // Splits at the commas and appends, so repeated options add up. For "-9999,NA" the first
        // pass finds the comma at 5 and stores "-9999"; the second starts at 6, finds no comma and
        // stores "NA". Adjacent or trailing commas store an empty text.
        for (size_t start = 0;;) {
          const size_t comma = value.find(',', start);
          // Without a further comma the count is npos - start, which is far too large, and substr
          // cuts it at the end of the text.
          o->missing.push_back(value.substr(start, comma - start));
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
      }
      if (name == "--plot") o->plotPath = value;
      if (name == "--steps-per-day") {
        // Compared as text, so "048" or "24.0" is refused as well.
        if (value != "24" && value != "48") return UsageError("--steps-per-day is 24 or 48");
        o->stepsPerDay = value == "24" ? 24 : 48;
      }
      if (name == "--compare") {
        // The first '=' divides label from path: "dry=out/a.txt" is the file out/a.txt labelled
        // "dry". A path that itself contains '=' therefore needs a label in front, as in
        // "x=a=b.txt". With '=' as the first character the whole value is taken as the path.
        const size_t eq = value.find('=');
        if (eq != std::string::npos && eq > 0) {
          o->compare.push_back({value.substr(0, eq), value.substr(eq + 1)});
        } else {
          o->compare.push_back({BaseName(value), value});
        }
      }
      continue;
    }
    return UsageError("unknown option '" + arg + "'");
  }
  // This has to come before the count of positional arguments: --help given alone would otherwise
  // be answered with "MEASURED_FILE is needed".
  if (exitStatus >= 0) return exitStatus;
  if (positional.size() != 1) {
    return UsageError(positional.empty() ? "MEASURED_FILE is needed" : "too many arguments");
  }
  // Fit never looks at plotPath, so without this the option would be dropped silently.
  if (!o->plotPath.empty() && o->compare.empty()) return UsageError("--plot goes with --compare");
  o->measuredPath = positional[0];
  // The picture must not be written over a file the fit reads.
  std::vector<NamedFile> files = {{"MEASURED_FILE", o->measuredPath, false},
                                  {"--plot", o->plotPath, true}};
  // The result files are inputs too, so the picture may not replace one of them either.
  for (const Options::Run& run : o->compare) files.push_back({"--compare", run.path, false});
  const std::string collision = FindCollision(files);
  if (!collision.empty()) {
    std::fprintf(stderr, "qsf-fit: %s: nothing was written\n", collision.c_str());
    return kExitUsage;
  }
  return -1;
}

// The shortest text that reads back as `value`.
std::string Shortest(double value) {
  // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308, so
  // the buffer cannot run out and the error code is not looked at. to_chars writes no terminating
  // zero, hence the string is built from the end pointer.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// Three significant digits, for the standard errors.
std::string Significant(double value) {
  // Infinities are printed as "nan" too, whatever their sign.
  if (!std::isfinite(value)) return "nan";
  char buf[64];
  // The general format switches to an exponent for large and very small values: 0.012345 becomes
  // 0.0123, and 1234.5 becomes 1.23e+03.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 3);
  return std::string(buf, r.ptr);
}

// Warnings for the fields of one column that a run would read without a
// word, as the checks print them.
void WarnAboutColumn(const Options& o, const std::string& column, const fit::ColumnReport& r) {
  // The three lists of the report are gathered first and printed together, so that the user sees
  // the column's warnings in file order and not grouped by kind.
  std::vector<checks::Finding> findings;
  const std::string where = "column " + column + ": ";
  for (const auto& [line, field] : r.notNumberFields) {
    findings.push_back({checks::Kind::kNotANumber, false, o.measuredPath, line,
                        where + "field '" + field + "' is not wholly a number: read as " +
                            Shortest(Atof(field)) +
                            ", as a run reads it (--missing lists texts that mark a gap)"});
  }
  for (const auto& [line, field] : r.markerFields) {
    // Trailing blanks are cut from the text suggested for --missing, so "-9999 " is offered as
    // "-9999". For a field of blanks only, find_last_not_of gives npos, adding 1 wraps to 0, and
    // the suggestion is empty.
    findings.push_back({checks::Kind::kMissingMarker, false, o.measuredPath, line,
                        where + "read as a value of " + Shortest(Atof(field)) +
                            ", as a run reads it; mark missing values with #N/A, or give "
                            "--missing " +
                            std::string(field.substr(0, field.find_last_not_of(" \t") + 1))});
  }
  for (const auto& [line, field] : r.notFiniteFields) {
    findings.push_back({checks::Kind::kNotFinite, false, o.measuredPath, line,
                        where + "field '" + field + "' reads as " + Shortest(Atof(field)) +
                            ": left out of the fit"});
  }
  std::stable_sort(
      findings.begin(), findings.end(),
      [](const checks::Finding& a, const checks::Finding& b) { return a.line < b.line; });
  // Warnings go to stderr because stdout carries the parameter-file text, which may be redirected
  // straight into a file.
  std::fputs(checks::FormatFindings("qsf-fit", findings).c_str(), stderr);
}

// On failure the message has already been printed and `table` is left as it was, so callers just
// return kExitFailed.
bool ReadTable(const std::string& path, fit::Table* table) {
  std::string bytes;
  const platform::IoStatus status = platform::Files().ReadWholeFile(path, &bytes);
  if (!status.ok()) {
    Failure(DescribeFileFailure(status, /*writing=*/false));
    return false;
  }
  *table = fit::ParseTable(bytes);
  return true;
}

// Prints the fitted set on stdout. Only the first line is a parameter line; each later one starts
// with "//", which keeps the output fit for appending to a parameter file.
int Fit(const Options& o, const fit::Table& table, int fluxCol, int gCol) {
  // Falls back to the index when the header line is shorter than the column or its name is empty.
  auto columnName = [&](int c) {
    return static_cast<size_t>(c) < table.names.size() && !table.names[c].empty()
               ? table.names[c]
               : "column " + std::to_string(c);
  };
  fit::ColumnReport fluxReport, gReport;
  const std::vector<double> flux = fit::ColumnValues(table, fluxCol, o.missing, &fluxReport);
  const std::vector<double> g = fit::ColumnValues(table, gCol, o.missing, &gReport);
  // Issued before the fit, so that the user still sees the suspicious fields when the fit fails,
  // possibly because of them.
  WarnAboutColumn(o, columnName(fluxCol), fluxReport);
  WarnAboutColumn(o, columnName(gCol), gReport);
  // Either way h steps last one hour: 2 steps of 30 minutes or 1 step of 60. The stencil thus
  // spans two hours, and dividing the difference by 2 gives a rate per hour. A wrong stepsPerDay
  // would scale a2.
  const int h = o.stepsPerDay == 48 ? 2 : 1;
  const fit::FitResult r = fit::FitCoefficients(flux, g, h);
  if (!r.ok) return Failure(r.error);
  // Shortest keeps the coefficients exact; rounding them here would make a run with this line
  // differ from the statistics printed below.
  std::printf("%s %s %s %s  // fitted by qsf-fit to %s (%s, %s), %" PRId64 " steps\n",
              o.tag.c_str(), Shortest(r.set.a1).c_str(), Shortest(r.set.a2).c_str(),
              Shortest(r.set.a3).c_str(), BaseName(o.measuredPath).c_str(),
              columnName(gCol).c_str(), columnName(fluxCol).c_str(), r.used);
  std::printf("// standard errors: a1 %s, a2 %s h, a3 %s W m-2\n",
              Significant(r.standardError.a1).c_str(), Significant(r.standardError.a2).c_str(),
              Significant(r.standardError.a3).c_str());
  std::printf("// R2 = %s, RMSE = %s W m-2, bias = %s W m-2\n", Fixed(r.rSquared, 3).c_str(),
              Fixed(r.rmse, 2).c_str(), Fixed(r.bias, 2).c_str());
  std::printf("// %" PRId64 " of %zu steps used; left out: %" PRId64
              " at the ends (rate beyond the series, "
              "h = %d), %" PRId64 " with a value missing\n",
              r.used, table.rows.size(), r.edgeSteps, h, r.missingSteps);
  // This line and the next appear only when there is something to report.
  if (fluxReport.given + gReport.given > 0) {
    std::printf("// taken as missing through --missing: %" PRId64 " flux, %" PRId64 " G\n",
                fluxReport.given, gReport.given);
  }
  if (fluxReport.notNumbers + gReport.notNumbers + fluxReport.markers + gReport.markers > 0) {
    std::printf("// read as a run reads them, see the warnings: %" PRId64 " flux and %" PRId64
                " G fields not wholly a "
                "number, %" PRId64 " flux and %" PRId64 " G values like a missing-value marker\n",
                fluxReport.notNumbers, gReport.notNumbers, fluxReport.markers, gReport.markers);
  }
  return kExitOk;
}

// Runs are handled one after another, and the first that cannot be read or does not line up ends
// the comparison. Rows already printed for earlier runs remain, but no plot is written, as that
// happens only after the last run.
int CompareRuns(const Options& o, const fit::Table& measuredTable, int gCol) {
  const std::vector<double> measured = fit::ColumnValues(measuredTable, gCol, o.missing);
  const size_t n = measured.size();
  plot::Figure figure;
  figure.title = "Modelled and measured G, " + plot::SystemTextToUtf8(BaseName(o.measuredPath));
  figure.steps = static_cast<std::int64_t>(n);
  figure.stepsPerDay = o.stepsPerDay;
  figure.timeLabels = measuredTable.labels;
  plot::Line measuredLine;
  measuredLine.y = measured;
  measuredLine.color = "#222222";
  measuredLine.width = 1.1;
  measuredLine.label = "measured";
  // With more than four runs the colours repeat: the fifth gets the first one's.
  static constexpr const char* kColors[] = {"#d6604d", "#2166ac", "#1b9e77", "#7570b3"};

  const std::string gName = static_cast<size_t>(gCol) < measuredTable.names.size()
                                ? measuredTable.names[gCol]
                                : "column " + std::to_string(gCol);
  std::printf("modelled mean G against %s of %s, W m-2\n", gName.c_str(),
              BaseName(o.measuredPath).c_str());
  // The column widths must stay equal to those in the row format inside the loop.
  std::printf("%-24s %6s %8s %8s %11s %9s %9s\n", "run", "steps", "bias", "RMSE", "correlation",
              "mean mod", "mean meas");
  std::string subtitle;
  for (size_t k = 0; k < o.compare.size(); ++k) {
    const Options::Run& run = o.compare[k];
    fit::Table result;
    if (!ReadTable(run.path, &result)) return kExitFailed;
    // Checked before the labels, since the loop below uses one index for both tables.
    if (result.rows.size() != n) {
      return Failure(run.path + " has " + std::to_string(result.rows.size()) +
                     " rows, the measured file " + std::to_string(n) +
                     ": was it made from this input?");
    }
    // Result rows: count, time label, mean, stdev.
    for (size_t i = 0; i < n; ++i) {
      // A row too short to have a label counts as having an empty one. Labels are compared as
      // exact text, so "1:00" and "01:00" do not match even though they name the same time.
      const std::string label = result.rows[i].size() > 1 ? result.rows[i][1] : "";
      if (label != measuredTable.labels[i]) {
        // The row number counts data rows from 1, not lines of the file.
        return Failure(run.path + " row " + std::to_string(i + 1) + " is labelled '" + label +
                       "', the measured row '" + measuredTable.labels[i] + "'");
      }
    }
    // Column 2 is the mean. The --missing texts are not passed on here; they apply to the measured
    // file only.
    const std::vector<double> modelled = fit::ColumnValues(result, 2);
    const fit::Comparison c = fit::Compare(modelled, measured);
    std::printf("%-24s %6" PRId64 " %8s %8s %11s %9s %9s\n", run.label.c_str(), c.used,
                Fixed(c.bias, 2).c_str(), Fixed(c.rmse, 2).c_str(), Fixed(c.correlation, 3).c_str(),
                Fixed(c.meanModelled, 2).c_str(), Fixed(c.meanMeasured, 2).c_str());
    plot::Line line;
    line.y = modelled;
    line.color = kColors[k % 4];
    line.width = 1.1;
    line.opacity = 0.9;
    // Names from the command line are in the system's code page, the
    // picture's text is UTF-8.
    line.label = plot::SystemTextToUtf8(run.label);
    figure.lines.push_back(line);
    if (!subtitle.empty()) subtitle += "; ";
    // One decimal less than in the printed table, to keep the subtitle short when several runs are
    // joined.
    subtitle += line.label + ": bias " + Fixed(c.bias, 1) + ", RMSE " + Fixed(c.rmse, 1) +
                " W m-2, r " + Fixed(c.correlation, 2);
  }
  figure.lines.push_back(measuredLine);  // on top of the modelled lines
  figure.subtitle = subtitle;
  // The figure is put together in any case, and dropped here if no --plot was given.
  if (!o.plotPath.empty()) {
    const platform::IoStatus status = plot::WriteSvg(o.plotPath, figure);
    if (!status.ok()) return Failure("the plot was not written: " + status.Describe());
  }
  return kExitOk;
}

// The order matters: the arguments name the file, the file's labels settle the steps a day, and
// its header resolves the column names. Only then can fitting or comparing start.
int Main(int argc, char** argv) {
  Options o;
  if (const int status = ParseArguments(argc, argv, &o); status >= 0) return status;
  fit::Table table;
  if (!ReadTable(o.measuredPath, &table)) return kExitFailed;
  // The rate's stencil spans a fixed time, so the steps a day must be the
  // labels' own, as a run's checks take them.
  const int step = fit::LabelStepMinutes(table);
  // 30 minutes gives 48, 60 gives 24, and any other step gives 0, meaning the labels do not
  // decide.
  const int fromLabels = step == 30 ? 48 : step == 60 ? 24 : 0;
  if (o.stepsPerDay == 0) {
    o.stepsPerDay = fromLabels != 0 ? fromLabels : 48;
    // Labels that are no dates tell nothing, as in a run's checks.
    if (fromLabels == 0 && step != 0) {
      std::fprintf(stderr,
                   "qsf-fit: warning: %s: the labels step by %d min, neither 30 nor 60: fitted "
                   "at 48 steps a day (--steps-per-day sets it)\n",
                   o.measuredPath.c_str(), step);
    }
  } else if (fromLabels != 0 && fromLabels != o.stepsPerDay) {
    std::fprintf(stderr,
                 "qsf-fit: warning: %s: the labels step by %d min (%d steps a day), but "
                 "--steps-per-day is %d: the rate is taken over the wrong span\n",
                 o.measuredPath.c_str(), step, fromLabels, o.stepsPerDay);
  }
  std::string error;
  const int gCol = fit::FindColumn(table, o.gColumn, &error);
  if (gCol < 0) return Failure("--g: " + error);
  if (!o.compare.empty()) return CompareRuns(o, table, gCol);
  // Looked up after the branch to CompareRuns, so a comparison does not fail over a flux column it
  // never uses.
  const int fluxCol = fit::FindColumn(table, o.fluxColumn, &error);
  if (fluxCol < 0) return Failure("--flux: " + error);
  return Fit(o, table, fluxCol, gCol);
}

}  // namespace
}  // namespace qsf

int main(int argc, char** argv) {
  return qsf::platform::RunStoppingOnOutOfMemory(qsf::Main, argc, argv);
}
