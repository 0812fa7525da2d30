// qsf._native: the engine and the file formats for the Python package.
//
// Thin on purpose: the Python side checks and converts the arguments and
// turns failures into exceptions; this side calls the same engine and file
// code that qsf-batch links, and hands back plain values. Messages that the
// readers, writers and the run command show are collected per calling
// thread and returned, so two runs in two threads never see each other's.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/attribution.h"
#include "engine/draw.h"
#include "engine/ensemble.h"
#include "engine/qsf.h"
#include "files/forcing_file.h"
#include "files/input_checks.h"
#include "files/number_text.h"
#include "files/parameter_file.h"
#include "files/result_files.h"
#include "files/settings_file.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "run/run_command.h"
#include "run/run_options.h"

#ifndef QSF_VERSION
#define QSF_VERSION "0"
#endif

namespace py = pybind11;

namespace qsf {
namespace {

// What the program would show a person, in order: message boxes and the
// readers' standard-output lines (without their line end).
using Messages = std::vector<std::string>;

thread_local Messages* threadMessages = nullptr;

// The console backend, except that while a call of this module runs on a
// thread, what would reach a person is collected for that call instead.
class PythonServices : public platform::ConsoleServices {
 public:
  void ShowMessage(std::string_view text) override {
    if (threadMessages) {
      threadMessages->emplace_back(text);
    } else {
      ConsoleServices::ShowMessage(text);
    }
  }
  void WriteStandardOutput(std::string_view text) override {
    if (threadMessages) {
      if (text.ends_with('\n')) text.remove_suffix(1);
      threadMessages->emplace_back(text);
    } else {
      ConsoleServices::WriteStandardOutput(text);
    }
  }
};

// Collects the messages of one call on this thread.
class Collect {
 public:
  Collect() : previous_(threadMessages) { threadMessages = &messages_; }
  ~Collect() { threadMessages = previous_; }
  Collect(const Collect&) = delete;
  Collect& operator=(const Collect&) = delete;
  Messages& messages() { return messages_; }

 private:
  Messages messages_;
  Messages* previous_;
};

// Every text that goes to Python: UTF-8, and each byte that is not UTF-8
// as a lone surrogate, as the package decodes labels and paths. The files
// are bytes (code page 932 or anything else); a strict decode would turn a
// warning that quotes such a byte into a UnicodeDecodeError.
py::str Text(std::string_view text) {
  PyObject* s =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

py::list Texts(const std::vector<std::string>& texts) {
  py::list out;
  for (const std::string& t : texts) out.append(Text(t));
  return out;
}

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

Array ToArray(const std::vector<double>& values) {
  Array out(static_cast<py::ssize_t>(values.size()));
  if (!values.empty())
    std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(double));
  return out;
}

std::vector<double> FromArray(const Array& a) {
  if (a.ndim() != 1) throw py::value_error("expected a 1-D array");
  return std::vector<double>(a.data(), a.data() + a.size());
}

// Settings travel as (parameter_path, fractions[8], detailed_vegetation,
// bootstrap_count, run_per_day_choice).
using SettingsTuple = std::tuple<py::bytes, std::vector<double>, int, int, int>;

RunSettings ToSettings(const SettingsTuple& t) {
  RunSettings s;
  s.parameterPath = std::get<0>(t);
  const std::vector<double>& f = std::get<1>(t);
  if (f.size() != kClassCount) throw py::value_error("expected eight fractions");
  for (int i = 0; i < kClassCount; ++i) s.fraction[i] = f[i];
  s.detailedVegetation = std::get<2>(t);
  s.bootstrapCount = std::get<3>(t);
  s.runPerDayChoice = std::get<4>(t);
  return s;
}

SettingsTuple FromSettings(const RunSettings& s) {
  return {py::bytes(s.parameterPath), std::vector<double>(s.fraction.begin(), s.fraction.end()),
          s.detailedVegetation, s.bootstrapCount, s.runPerDayChoice};
}

// A library travels as eight arrays of shape (n, 3), in class order.
ParameterLibrary ToLibrary(const std::vector<Array>& lists) {
  if (lists.size() != kClassCount) throw py::value_error("expected eight coefficient lists");
  ParameterLibrary library;
  for (int c = 0; c < kClassCount; ++c) {
    const Array& a = lists[c];
    if (a.ndim() != 2 || a.shape(1) != 3) throw py::value_error("expected an (n, 3) array");
    const double* p = a.data();
    for (py::ssize_t i = 0; i < a.shape(0); ++i) {
      library.lists[c].push_back(CoefficientSet{p[3 * i], p[3 * i + 1], p[3 * i + 2]});
    }
  }
  return library;
}

std::vector<Array> FromLibrary(const ParameterLibrary& library) {
  std::vector<Array> out;
  for (const auto& list : library.lists) {
    Array a({static_cast<py::ssize_t>(list.size()), static_cast<py::ssize_t>(3)});
    double* p = a.mutable_data();
    for (size_t i = 0; i < list.size(); ++i) {
      p[3 * i] = list[i].a1;
      p[3 * i + 1] = list[i].a2;
      p[3 * i + 2] = list[i].a3;
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<py::bytes> LabelsOut(const LabelList& labels) {
  std::vector<py::bytes> out;
  out.reserve(labels.size());
  for (std::string_view l : labels) out.emplace_back(l);
  return out;
}

// The result series as they cross into Python, in this order and under
// these names: the module's ResultSeries, a named tuple made from this
// table, so a new series is a row here and a field there.
struct ResultField {
  const char* name;
  std::vector<double> ResultSeries::*member;
};
constexpr ResultField kResultFields[] = {
    {"step_mean", &ResultSeries::stepMean},     {"step_stdev", &ResultSeries::stepStdev},
    {"daily_mean", &ResultSeries::dailyMean},   {"daily_stdev", &ResultSeries::dailyStdev},
    {"annual_mean", &ResultSeries::annualMean}, {"annual_stdev", &ResultSeries::annualStdev},
};

// The named-tuple type; made once at import and kept for the process (never
// released, as the interpreter may be gone when statics are destroyed).
py::handle& ResultSeriesType() {
  static py::handle type;
  return type;
}

py::object ResultsOut(const ResultSeries& r) {
  py::list values;
  for (const ResultField& f : kResultFields) values.append(ToArray(r.*f.member));
  return ResultSeriesType()(*values);
}

ResultSeries ResultsIn(const std::vector<Array>& series) {
  if (series.size() != std::size(kResultFields)) {
    throw py::value_error("expected " + std::to_string(std::size(kResultFields)) +
                          " result series (ResultSeries), not " + std::to_string(series.size()));
  }
  ResultSeries r;
  for (size_t i = 0; i < series.size(); ++i) r.*kResultFields[i].member = FromArray(series[i]);
  return r;
}

// The run's options from the package's arguments: the one record every
// front end fills.
RunOptions ToRunOptions(int threads, bool strict) {
  RunOptions options;
  options.ensemble.threads = threads;
  options.strict = strict;
  return options;
}

// Calls `body` with the GIL released, the options' generator one of its own
// at `state`, and leaves the state after the run in `state`, however the
// run ends. Ctrl+C is noticed through the progress callback, which then
// throws to stop the run.
template <typename Body>
auto WithDrawState(std::uint32_t& state, RunOptions options, Body body) {
  DrawGenerator draws(state);
  options.ensemble.draws = &draws;
  options.ensemble.progress = [](int, int) {
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  };
  struct SaveState {
    std::uint32_t& state;
    DrawGenerator& draws;
    ~SaveState() { state = draws.state(); }
  } save{state, draws};
  py::gil_scoped_release release;
  return body(static_cast<const RunOptions&>(options));
}

// The checks' warnings as the package gives them, one text per finding
// ("warning: FILE:LINE: TEXT", at most five of a kind and a count line);
// notes are left out, as in a run.
std::vector<std::string> WarningLines(std::vector<checks::Finding> findings) {
  std::erase_if(findings, [](const checks::Finding& f) { return f.note; });
  const std::string text = checks::FormatFindings("qsf", findings);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.starts_with("qsf: ")) line.erase(0, 5);
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The readers and writers run without the GIL: a file may be a pipe that
// another Python thread feeds, which would wait on the GIL forever.
//
// The input file read once and parsed as a run parses it; a file in a
// layout of the importer (a flux network's, a logger's) is refused as a run
// refuses it. Returns (ok, labels, flux, messages, refusal or None, the
// warnings of the file's text).
py::tuple ReadForcing(const py::bytes& path) {
  const std::string file = path;
  Collect collect;
  RunInputs inputs;
  std::vector<checks::Finding> textFindings;
  bool ok = false;
  {
    py::gil_scoped_release release;
    std::string bytes;
    const platform::IoStatus status = platform::Files().ReadWholeFile(file, &bytes);
    if (status.code == platform::IoStatus::Code::kOutOfMemory) throw std::bad_alloc();
    if (status.ok()) {
      InputFile input = ReadInputBytes(file, bytes, 48);
      inputs.forcing = std::move(input.forcing);
      inputs.foreignLayout = std::move(input.foreignLayout);
      inputs.foreignOption = std::move(input.foreignOption);
      // What only the file's text shows (a field not wholly a number, a
      // header that is data, a zero byte): a series in memory no longer
      // shows it, so it goes with the series to the run.
      std::erase_if(input.findings, [](const checks::Finding& f) {
        using checks::Kind;
        switch (f.kind) {
          case Kind::kNoFluxColumn:
          case Kind::kHeaderLooksLikeData:
          case Kind::kRowLooksLikeHeader:
          case Kind::kNotANumber:
          case Kind::kTimeStampAsFlux:
          case Kind::kLabelUnreadable:
          case Kind::kNulByte:
            return false;
          default:
            return true;
        }
      });
      textFindings = std::move(input.findings);
      ok = true;
    } else {
      platform::Services().WriteStandardOutput("Input file could not opened.\n");
    }
  }
  const ForcingSeries none;
  const ForcingSeries& series = inputs.forcing ? *inputs.forcing : none;
  py::object refusal = py::none();
  if (!inputs.foreignLayout.empty()) refusal = Text(ForeignLayoutMessage(file, inputs));
  return py::make_tuple(ok, LabelsOut(series.timeLabels), ToArray(series.flux),
                        Texts(collect.messages()), refusal,
                        Texts(WarningLines(std::move(textFindings))));
}

py::tuple ReadParameters(const py::bytes& path) {
  const std::string file = path;
  Collect collect;
  ParameterLibrary library;
  bool ok = false;
  {
    py::gil_scoped_release release;
    ok = ReadParameterFile(file, library);
  }
  return py::make_tuple(ok, FromLibrary(library), Texts(collect.messages()));
}

py::tuple LoadSettings(const py::bytes& path, const SettingsTuple& base) {
  const std::string file = path;
  Collect collect;
  RunSettings settings = ToSettings(base);
  bool ok = false;
  {
    py::gil_scoped_release release;
    ok = LoadSettingsFile(file, settings);
  }
  return py::make_tuple(ok, FromSettings(settings), Texts(collect.messages()));
}

py::tuple SaveSettings(const py::bytes& path, const SettingsTuple& settings) {
  const std::string file = path;
  const RunSettings values = ToSettings(settings);
  Collect collect;
  bool ok = false;
  {
    py::gil_scoped_release release;
    ok = SaveSettingsFile(file, values);
  }
  return py::make_tuple(ok, Texts(collect.messages()));
}

py::bytes FormatSettingsText(const SettingsTuple& settings) {
  return py::bytes(FormatSettings(ToSettings(settings)));
}

// One ensemble run on a flux series (MISSING_VALUE already in place of
// missing values), with the fraction check only (the sites' tasks, which
// check their rows themselves). Returns (message or None, ResultSeries,
// state after).
py::tuple Run(const Array& flux, const SettingsTuple& settingsIn,
              const std::vector<Array>& libraryIn, std::uint32_t drawState, int threads) {
  const RunSettings settings = ToSettings(settingsIn);
  if (std::string message = FractionSumMessage(settings); !message.empty()) {
    return py::make_tuple(Text(message), py::none(), drawState);
  }
  const ParameterLibrary library = ToLibrary(libraryIn);
  ForcingSeries forcing;
  forcing.flux = FromArray(flux);
  std::uint32_t state = drawState;
  ResultSeries results;
  WithDrawState(state, ToRunOptions(threads, false), [&](const RunOptions& options) {
    RunEnsemble(settings, library, forcing, results, options.ensemble);
    return 0;
  });
  return py::make_tuple(py::none(), ResultsOut(results), state);
}

// One ensemble run on a flux series (MISSING_VALUE already in place of
// missing values), after the checks a run of files makes of the same values
// (a flux that is not finite, a class with a share but no set, ...: the
// run's own code). Returns (stage: "ok" | "check" | "parameters", messages,
// warnings, ResultSeries or None, state after).
py::tuple RunChecked(const Array& flux, const SettingsTuple& settingsIn,
                     const std::vector<Array>& libraryIn, std::uint32_t drawState, int threads,
                     bool strict, const std::optional<std::vector<py::bytes>>& labelsIn) {
  Collect collect;
  RunSettings settings = ToSettings(settingsIn);
  auto forcing = std::make_shared<ForcingSeries>();
  forcing->flux = FromArray(flux);
  if (labelsIn) {
    for (const py::bytes& l : *labelsIn) forcing->timeLabels.emplace_back(l);
  }
  ParameterLibrary library = ToLibrary(libraryIn);
  RunOptions runOptions = ToRunOptions(threads, strict);
  runOptions.writeFiles = false;
  // The checks of every step are pure C++: other threads run Python meanwhile
  // (a threaded Dask worker's other cells).
  const RunInputs inputs = [&] {
    py::gil_scoped_release release;
    return HeldRunInputs(settings, runOptions, std::move(forcing), std::move(library));
  }();
  const std::vector<std::string> warnings = WarningLines(inputs.findings);
  std::uint32_t state = drawState;
  ResultSeries results;
  const RunEnd end = WithDrawState(state, runOptions, [&](const RunOptions& options) {
    return RunHeld(settings, inputs, results, options);
  });
  if (end.outcome == RunOutcome::kOutOfMemory) throw std::bad_alloc();
  const bool ok = end.outcome == RunOutcome::kSucceeded;
  if (ok) collect.messages().clear();  // the outcome box says only "done"
  return py::make_tuple(ok ? std::string("ok") : std::string(StageName(end.stage)),
                        Texts(collect.messages()), Texts(warnings),
                        ok ? py::object(ResultsOut(results)) : py::none(), ok ? state : drawState);
}

// What qsf-batch does with SETTINGS_FILE INPUT_FILE OUTPUT_DIR, through the
// run's own stages: the settings loaded over the defaults, the inputs read
// and checked once, then the run (checks, reads' failures, ensemble, and
// with an output folder the files and the outcome message; without one
// nothing is written). Returns (stage: "ok" | "settings" | "check" |
// "input" | "parameters" | "results" | "echo" | "memory" | "layout",
// messages, settings, labels, flux, ResultSeries or None, state after, the
// library read, the checks' warnings).
py::tuple RunFiles(const py::bytes& settingsPath, const py::bytes& inputPath,
                   const std::optional<py::bytes>& outputDir, std::uint32_t drawState, int threads,
                   bool strict) {
  Collect collect;
  Messages& messages = collect.messages();
  RunSettings settings;
  RunInputs inputs;
  const RunOptions runOptions = [&] {
    RunOptions o = ToRunOptions(threads, strict);
    o.writeFiles = outputDir.has_value();
    return o;
  }();
  std::vector<std::string> warnings;
  auto result = [&](std::string_view stage, py::object series, std::uint32_t state) {
    const ForcingSeries none;
    const ForcingSeries& forcing = inputs.forcing ? *inputs.forcing : none;
    return py::make_tuple(std::string(stage), Texts(messages), FromSettings(settings),
                          LabelsOut(forcing.timeLabels), ToArray(forcing.flux), series, state,
                          FromLibrary(inputs.library), Texts(warnings));
  };
  const std::string settingsFile = settingsPath;
  const std::string inputFile = inputPath;
  const std::optional<std::string> outputFolder =
      outputDir ? std::optional<std::string>(*outputDir) : std::nullopt;
  std::vector<checks::Finding> settingsFindings;
  bool loaded = false;
  {
    py::gil_scoped_release release;
    loaded = LoadRunSettings(settingsFile, runOptions, settings, settingsFindings);
    if (loaded) {
      settings.inputPath = inputFile;
      settings.fileTitle = FileTitleOf(settings.inputPath);
      if (outputFolder) settings.outputDir = *outputFolder;
      inputs = ReadRunInputs(settings, runOptions, std::move(settingsFindings));
    }
  }
  if (!loaded) return result("settings", py::none(), drawState);
  warnings = WarningLines(inputs.findings);
  if (!inputs.foreignLayout.empty()) {
    messages.push_back(ForeignLayoutMessage(settings.inputPath, inputs));
    return result("layout", py::none(), drawState);
  }
  ResultSeries results;
  std::uint32_t state = drawState;
  const RunEnd end = WithDrawState(state, runOptions, [&](const RunOptions& options) {
    return RunCommand(settings, inputs, results, options);
  });
  if (end.outcome == RunOutcome::kSucceeded) return result("ok", ResultsOut(results), state);
  if (end.outcome == RunOutcome::kOutOfMemory) return result("memory", py::none(), state);
  // A failed write comes after the ensemble; an earlier failure leaves
  // the results as they were, empty here.
  const bool ran = end.stage == RunStage::kResults || end.stage == RunStage::kEcho;
  return result(StageName(end.stage), ran ? py::object(ResultsOut(results)) : py::none(), state);
}

// The run's stages 4 and 5 for results held in Python: the three result
// files and the settings echo in `outputDir`, named after `title`.
// Returns (ok, messages).
py::tuple WriteFiles(const py::bytes& outputDir, const py::bytes& title,
                     const std::vector<py::bytes>& labels, const std::vector<Array>& series,
                     const SettingsTuple& settingsIn) {
  Collect collect;
  RunSettings settings = ToSettings(settingsIn);
  settings.outputDir = outputDir;
  settings.fileTitle = title;
  ForcingSeries forcing;
  for (const py::bytes& l : labels) forcing.timeLabels.emplace_back(l);
  const ResultSeries results = ResultsIn(series);
  // The run's own last stages: the same files, lock and syncs as qsf-batch.
  std::string failed;
  {
    py::gil_scoped_release release;
    failed = WriteRunFiles(settings, forcing, results);
  }
  if (!failed.empty()) collect.messages().push_back(failed);
  return py::make_tuple(failed.empty(), Texts(collect.messages()));
}

// An attribution as (class tags, then for step, daily and annual: (mean,
// stdev, shares of shape (classes, n))).
py::tuple AttributionOut(const Attribution& attribution) {
  py::list tags;
  for (LandCoverClass c : attribution.classes) tags.append(std::string(Info(c).parameterTag));
  auto series = [&](const LimitSeries& s) {
    const py::ssize_t n = static_cast<py::ssize_t>(s.mean.size());
    const py::ssize_t k = static_cast<py::ssize_t>(attribution.classes.size());
    Array shares({k, n});
    double* p = shares.mutable_data();
    for (py::ssize_t c = 0; c < k; ++c) {
      const bool have = static_cast<size_t>(c) < s.share.size();
      for (py::ssize_t t = 0; t < n; ++t) {
        const size_t i = static_cast<size_t>(t);
        p[c * n + t] = have && i < s.share[c].size() ? s.share[c][i] : MISSING_VALUE;
      }
    }
    return py::make_tuple(ToArray(s.mean), ToArray(s.stdev), shares);
  };
  return py::make_tuple(tags, series(attribution.step), series(attribution.daily),
                        series(attribution.annual));
}

// The ensemble's limit for infinitely many members and each class's share
// of its variance.
py::tuple AttributionOf(const Array& flux, const SettingsTuple& settingsIn,
                        const std::vector<Array>& libraryIn, bool withSteps) {
  const RunSettings settings = ToSettings(settingsIn);
  const ParameterLibrary library = ToLibrary(libraryIn);
  ForcingSeries forcing;
  forcing.flux = FromArray(flux);
  Attribution attribution;
  {
    py::gil_scoped_release release;
    ComputeAttribution(settings, library, forcing, withSteps, attribution);
  }
  return AttributionOut(attribution);
}

void CheckCellFractions(const Array& fractions, size_t cells) {
  if (fractions.ndim() != 2 || fractions.shape(1) != kClassCount ||
      static_cast<size_t>(fractions.shape(0)) != cells) {
    throw py::value_error("expected fractions of shape (cells, 8), one row per cell");
  }
}

// The cells of a map's chunk in one call, without the GIL: each cell's
// outputs down its column `column + c` of `out` (P, column + n or more), C
// order, as the grid packs them: the six series (steps, steps, days, days, years, years), in the
// limit mode each class of `shareClasses` with its daily and annual share,
// then how many steps of each day and year have a value. `flux` is (steps,
// n), cell c in column c (a chunk as it is stored, time first), or (steps,)
// one series for every cell; NaN or MISSING_VALUE is missing. A cell whose
// `runs` is 0 gets `fill` and counts of 0. Missing values are `fill` (NaN
// for a Dataset in memory, MISSING_VALUE for a file whose _FillValue it is,
// so that no pass converts them afterwards).
struct CellLayout {
  size_t steps, days, years, perDay, perYear;
  size_t shares;  // classes with share rows (limit mode)
  size_t height() const {
    return 2 * (steps + days + years) + shares * (days + years) + days + years;
  }
};

// Cell c's column into `col`: `series` in order, each `lengths[k]` long
// (shorter results are filled), then the counts of the step series' values.
void PutColumn(const CellLayout& layout, const std::vector<const std::vector<double>*>& series,
               const std::vector<size_t>& lengths, double fill, double* col) {
  size_t at = 0;
  for (size_t k = 0; k < series.size(); ++k) {
    const std::vector<double>& v = *series[k];
    const size_t n = std::min(v.size(), lengths[k]);
    for (size_t i = 0; i < n; ++i) col[at + i] = IsMissing(v[i]) ? fill : v[i];
    for (size_t i = n; i < lengths[k]; ++i) col[at + i] = fill;
    at += lengths[k];
  }
  const std::vector<double>& step = *series[0];
  auto count = [&](size_t period, size_t periods) {
    for (size_t p = 0; p < periods; ++p) {
      long valid = 0;
      for (size_t t = p * period; t < (p + 1) * period && t < step.size(); ++t)
        valid += !IsMissing(step[t]);
      col[at++] = static_cast<double>(valid);
    }
  };
  count(layout.perDay, layout.days);
  count(layout.perYear, layout.years);
}

void GridCells(const Array& flux, const SettingsTuple& settingsIn,
               const std::vector<Array>& libraryIn, const Array& fractions,
               const std::vector<bool>& runs, const std::string& mode, std::uint32_t drawState,
               const std::vector<int>& shareClasses, py::array_t<double, py::array::c_style> out,
               double fill, py::ssize_t column) {
  const bool limit = mode == "limit";
  if (!limit && mode != "ensemble") throw py::value_error("mode must be ensemble or limit");
  const size_t n = runs.size();
  CheckCellFractions(fractions, n);
  const bool shared = flux.ndim() == 1;
  if (!shared && (flux.ndim() != 2 || static_cast<size_t>(flux.shape(1)) != n)) {
    throw py::value_error("expected a flux of shape (steps,) or (steps, cells)");
  }
  RunSettings settings = ToSettings(settingsIn);
  CellLayout layout;
  layout.steps = static_cast<size_t>(flux.shape(0));
  layout.perDay = static_cast<size_t>(settings.stepsPerDay());
  layout.perYear = layout.perDay * 365;
  layout.days = layout.steps / layout.perDay;
  layout.years = layout.steps / layout.perYear;
  layout.shares = limit ? shareClasses.size() : 0;
  const size_t height = layout.height();
  if (out.ndim() != 2 || static_cast<size_t>(out.shape(0)) != height || column < 0 ||
      static_cast<size_t>(out.shape(1)) < static_cast<size_t>(column) + n) {
    throw py::value_error("expected an output of shape (" + std::to_string(height) + ", " +
                          std::to_string(column) + " + " + std::to_string(n) + " or more)");
  }
  const size_t width = static_cast<size_t>(out.shape(1));
  const ParameterLibrary library = ToLibrary(libraryIn);
  double* o = out.mutable_data();
  const double* f = fractions.data();
  const double* q = flux.data();
  py::gil_scoped_release release;

  const size_t steps = layout.steps;
  const std::vector<size_t> lengths = {steps,       steps,        layout.days,
                                       layout.days, layout.years, layout.years};
  auto marked = [](double v) { return std::isnan(v) ? MISSING_VALUE : v; };
  ForcingSeries forcing;
  AttributionBasis basis;
  if (shared) {
    forcing.flux.resize(steps);
    for (size_t t = 0; t < steps; ++t) forcing.flux[t] = marked(q[t]);
    // Under one series the classes' moments are the same for every cell:
    // once, then a weighted sum a cell.
    if (limit) ComputeAttributionBasis(settings, library, forcing, true, basis);
  }
  // Eight cells at a time: their columns are built whole, then written row
  // by row, eight neighbouring values at once, instead of one cache line a
  // value down a column of the chunk.
  constexpr size_t kGroup = 8;
  std::vector<double> columns(kGroup * height);
  std::vector<size_t> members;
  ResultSeries results;
  Attribution a;
  const std::vector<double> none;
  std::vector<ForcingSeries> own(shared ? 0 : kGroup);
  for (size_t first = 0; first < n; first += kGroup) {
    const size_t count = std::min(kGroup, n - first);
    if (!shared) {
      // The group's series in one pass down the steps, a cache line a step,
      // rather than one line per value and cell.
      for (size_t g = 0; g < count; ++g) own[g].flux.resize(steps);
      for (size_t t = 0; t < steps; ++t) {
        const double* row = q + t * n + first;
        for (size_t g = 0; g < count; ++g) own[g].flux[t] = marked(row[g]);
      }
    }
    for (size_t g = 0; g < count; ++g) {
      const size_t c = first + g;
      double* col = columns.data() + g * height;
      if (!runs[c]) {
        std::fill(col, col + height - layout.days - layout.years, fill);
        std::fill(col + height - layout.days - layout.years, col + height, 0.0);
        continue;
      }
      for (int k = 0; k < kClassCount; ++k) settings.fraction[k] = f[c * kClassCount + k];
      const ForcingSeries& cellForcing = shared ? forcing : own[g];
      if (!limit) {
        // Each cell a site of its own: its own generator at the start state.
        DrawGenerator draws(drawState);
        EnsembleOptions options;
        options.threads = 1;
        options.draws = &draws;
        RunEnsemble(settings, library, cellForcing, results, options);
        PutColumn(layout,
                  {&results.stepMean, &results.stepStdev, &results.dailyMean, &results.dailyStdev,
                   &results.annualMean, &results.annualStdev},
                  lengths, fill, col);
        continue;
      }
      if (shared) {
        CombineAttribution(basis, settings, library, a, false);
      } else {
        ComputeAttribution(settings, library, cellForcing, true, a, false);
      }
      std::vector<const std::vector<double>*> series = {&a.step.mean,   &a.step.stdev,
                                                        &a.daily.mean,  &a.daily.stdev,
                                                        &a.annual.mean, &a.annual.stdev};
      std::vector<size_t> sizes = lengths;
      // A class that does not take part in the cell has no part of its
      // spread: 0 where the cell has a value.
      std::vector<std::vector<double>> zeros;
      zeros.reserve(2 * shareClasses.size());
      for (int want : shareClasses) {
        size_t k = 0;
        while (k < a.classes.size() && static_cast<int>(a.classes[k]) != want) ++k;
        for (const LimitSeries* s : {&a.daily, &a.annual}) {
          if (k < a.classes.size()) {
            series.push_back(&s->share[k]);
          } else {
            std::vector<double>& z = zeros.emplace_back(s->mean.size(), 0.0);
            for (size_t i = 0; i < z.size(); ++i)
              if (IsMissing(s->mean[i])) z[i] = MISSING_VALUE;
            series.push_back(&z);
          }
          sizes.push_back(s == &a.daily ? layout.days : layout.years);
        }
      }
      PutColumn(layout, series, sizes, fill, col);
    }
    for (size_t row = 0; row < height; ++row) {
      double* dst = o + row * width + static_cast<size_t>(column) + first;
      for (size_t g = 0; g < count; ++g) dst[g] = columns[g * height + row];
    }
  }
}

PythonServices& TheServices() {
  static PythonServices services;
  return services;
}

}  // namespace
}  // namespace qsf

PYBIND11_MODULE(_native, m) {
  using namespace qsf;
  m.doc() = "QSF's engine and file formats (internal; use the qsf package).";
  // Installed once for the life of the process; nothing else in it installs
  // a backend.
  platform::InstallServices(&TheServices());
  m.attr("VERSION") = QSF_VERSION;
  m.attr("MISSING_VALUE") = MISSING_VALUE;
  py::list tags, keys, defaults;
  for (const LandCoverInfo& info : kLandCover) {
    tags.append(py::str(std::string(info.parameterTag)));
    keys.append(py::str(std::string(info.settingsKey)));
    defaults.append(info.defaultFraction);
  }
  py::list suffixes;
  for (std::string_view suffix : kResultSuffixes) suffixes.append(py::str(std::string(suffix)));
  suffixes.append(py::str(std::string(kSettingsEchoSuffix)));
  // The four files' names end in these, after the title.
  m.attr("FILE_SUFFIXES") = py::tuple(suffixes);
  m.attr("CLASS_TAGS") = py::tuple(tags);
  m.attr("FRACTION_KEYS") = py::tuple(keys);
  m.attr("DEFAULT_FRACTIONS") = py::tuple(defaults);
  m.attr("MAX_BOOTSTRAP") = kMaxBootstrap;
  py::list fields;
  for (const ResultField& f : kResultFields) fields.append(f.name);
  py::object type = py::module_::import("collections").attr("namedtuple")("ResultSeries", fields);
  type.attr("__module__") = "qsf._native";
  m.attr("ResultSeries") = type;
  ResultSeriesType() = type.release();
  m.def("default_settings", [] { return FromSettings(RunSettings{}); });
  m.def("read_forcing", &ReadForcing);
  m.def("read_parameters", &ReadParameters);
  m.def("load_settings", &LoadSettings);
  m.def("save_settings", &SaveSettings);
  m.def("format_settings", &FormatSettingsText);
  m.def("run", &Run);
  m.def("run_checked", &RunChecked);
  m.def("run_files", &RunFiles);
  m.def("write_files", &WriteFiles);
  m.def("attribution", &AttributionOf);
  m.def("grid_cells", &GridCells, py::arg("flux"), py::arg("settings"), py::arg("library"),
        py::arg("fractions"), py::arg("runs"), py::arg("mode"), py::arg("draw_state"),
        py::arg("share_classes"), py::arg("out").noconvert(), py::arg("fill"),
        py::arg("column") = 0);
  m.def("format_lf", [](double v) { return FormatLf(v); });
  m.def("taking_part", [](const SettingsTuple& settingsIn, const std::vector<Array>& libraryIn) {
    const RunSettings settings = ToSettings(settingsIn);
    const ParameterLibrary library = ToLibrary(libraryIn);
    py::list tags;
    for (const LandCoverInfo& info : kLandCover) {
      if (TakesPart(settings, library, info.cls))
        tags.append(py::str(std::string(info.parameterTag)));
    }
    return tags;
  });
  m.def("file_title", [](const py::bytes& path) { return py::bytes(FileTitleOf(path)); });
}
