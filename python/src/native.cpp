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

std::vector<py::bytes> LabelsOut(const std::vector<std::string>& labels) {
  std::vector<py::bytes> out;
  out.reserve(labels.size());
  for (const std::string& l : labels) out.emplace_back(l);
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

// The class moments of one forcing with its library, for many fraction
// sets (a map's cells under one series).
struct BasisHandle {
  AttributionBasis basis;
  ParameterLibrary library;
};

BasisHandle AttributionBasisOf(const Array& flux, const SettingsTuple& settingsIn,
                               const std::vector<Array>& libraryIn, bool withSteps) {
  const RunSettings settings = ToSettings(settingsIn);
  BasisHandle handle;
  handle.library = ToLibrary(libraryIn);
  ForcingSeries forcing;
  forcing.flux = FromArray(flux);
  py::gil_scoped_release release;
  ComputeAttributionBasis(settings, handle.library, forcing, withSteps, handle.basis);
  return handle;
}

// One cell's limit down a column of the packed outputs, `stride` apart: the
// step, daily and annual mean and stdev, then for each class of
// `shareClasses` its daily and annual share (0 where the class does not
// take part in the cell); NaN where missing.
void PutLimit(const Attribution& a, size_t steps, size_t days, size_t years,
              const std::vector<int>& shareClasses, double* at, py::ssize_t stride) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto put = [&](const std::vector<double>& v, size_t count) {
    for (size_t i = 0; i < count; ++i, at += stride) {
      *at = i < v.size() && !IsMissing(v[i]) ? v[i] : nan;
    }
  };
  put(a.step.mean, steps);
  put(a.step.stdev, steps);
  put(a.daily.mean, days);
  put(a.daily.stdev, days);
  put(a.annual.mean, years);
  put(a.annual.stdev, years);
  for (int want : shareClasses) {
    size_t k = 0;
    while (k < a.classes.size() && static_cast<int>(a.classes[k]) != want) ++k;
    for (const auto& [series, count] : {std::pair{&a.daily, days}, std::pair{&a.annual, years}}) {
      if (k < a.classes.size()) {
        put(series->share[k], count);
      } else {
        // Not taking part: no part of the spread, where there is a value.
        for (size_t i = 0; i < count; ++i, at += stride) {
          *at = i < series->mean.size() && !IsMissing(series->mean[i]) ? 0.0 : nan;
        }
      }
    }
  }
}

// The rows PutLimit writes.
size_t LimitHeight(size_t steps, size_t days, size_t years, size_t shareClasses) {
  return 2 * (steps + days + years) + shareClasses * (days + years);
}

void CheckCellFractions(const Array& fractions, size_t cells) {
  if (fractions.ndim() != 2 || fractions.shape(1) != kClassCount ||
      static_cast<size_t>(fractions.shape(0)) != cells) {
    throw py::value_error("expected fractions of shape (cells, 8), one row per cell");
  }
}

// The limit for many cells at once, written into `out` (P, n), C order:
// cell k of `fractions` (cells, 8, over the base settings) into column
// `columns[k]`, down the rows as PutLimit writes them.
void AttributionCombineCells(const BasisHandle& handle, const SettingsTuple& settingsIn,
                             const Array& fractions, const std::vector<int>& shareClasses,
                             py::array_t<double, py::array::c_style> out,
                             const std::vector<py::ssize_t>& columns) {
  const AttributionBasis& basis = handle.basis;
  const size_t steps = basis.withSteps ? basis.stepMissing.size() : 0;
  const size_t days = basis.dayMissing.size(), years = basis.yearMissing.size();
  const size_t height = LimitHeight(steps, days, years, shareClasses.size());
  CheckCellFractions(fractions, columns.size());
  if (out.ndim() != 2 || static_cast<size_t>(out.shape(0)) != height) {
    throw py::value_error("expected an output of shape (" + std::to_string(height) + ", n)");
  }
  const py::ssize_t n = out.shape(1);
  for (py::ssize_t c : columns) {
    if (c < 0 || c >= n) throw py::value_error("a column outside the output");
  }
  RunSettings settings = ToSettings(settingsIn);
  double* o = out.mutable_data();
  const double* f = fractions.data();
  py::gil_scoped_release release;
  Attribution a;
  for (size_t cell = 0; cell < columns.size(); ++cell) {
    for (int c = 0; c < kClassCount; ++c) settings.fraction[c] = f[cell * kClassCount + c];
    CombineAttribution(basis, settings, handle.library, a);
    PutLimit(a, steps, days, years, shareClasses, o + columns[cell], n);
  }
}

// The limit of cells with a flux each: `flux` (cells, steps), MISSING_VALUE
// for missing, cell k with the fractions of row k (over the base settings),
// written into the first P places of row `rows[k]` of `out` (n, P or more):
// what `attribution` gives each cell, with no Python between the cells.
void AttributionCells(const Array& flux, const SettingsTuple& settingsIn,
                      const std::vector<Array>& libraryIn, const Array& fractions,
                      const std::vector<int>& shareClasses,
                      py::array_t<double, py::array::c_style> out,
                      const std::vector<py::ssize_t>& rows, int stepsPerDay) {
  if (flux.ndim() != 2 || static_cast<size_t>(flux.shape(0)) != rows.size()) {
    throw py::value_error("expected a flux of shape (cells, steps), one row per cell");
  }
  CheckCellFractions(fractions, rows.size());
  const size_t steps = static_cast<size_t>(flux.shape(1));
  const size_t days = steps / static_cast<size_t>(stepsPerDay);
  const size_t years = steps / (static_cast<size_t>(stepsPerDay) * 365);
  const size_t height = LimitHeight(steps, days, years, shareClasses.size());
  if (out.ndim() != 2 || static_cast<size_t>(out.shape(1)) < height) {
    throw py::value_error("expected an output of shape (n, " + std::to_string(height) +
                          " or more)");
  }
  const py::ssize_t width = out.shape(1);
  for (py::ssize_t r : rows) {
    if (r < 0 || r >= out.shape(0)) throw py::value_error("a row outside the output");
  }
  RunSettings settings = ToSettings(settingsIn);
  if (settings.stepsPerDay() != stepsPerDay) throw py::value_error("steps a day differ");
  const ParameterLibrary library = ToLibrary(libraryIn);
  double* o = out.mutable_data();
  const double* f = fractions.data();
  const double* q = flux.data();
  py::gil_scoped_release release;
  ForcingSeries forcing;
  Attribution a;
  for (size_t cell = 0; cell < rows.size(); ++cell) {
    for (int c = 0; c < kClassCount; ++c) settings.fraction[c] = f[cell * kClassCount + c];
    forcing.flux.assign(q + cell * steps, q + (cell + 1) * steps);
    ComputeAttribution(settings, library, forcing, true, a);
    PutLimit(a, steps, days, years, shareClasses, o + rows[cell] * width, 1);
  }
}

py::tuple AttributionCombine(const BasisHandle& handle, const SettingsTuple& settingsIn) {
  const RunSettings settings = ToSettings(settingsIn);
  Attribution attribution;
  {
    py::gil_scoped_release release;
    CombineAttribution(handle.basis, settings, handle.library, attribution);
  }
  return AttributionOut(attribution);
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
  py::class_<BasisHandle>(m, "AttributionBasis");
  m.def("attribution_basis", &AttributionBasisOf);
  m.def("attribution_combine", &AttributionCombine);
  // The outputs are written in place: never a converted copy.
  m.def("attribution_combine_cells", &AttributionCombineCells, py::arg("basis"),
        py::arg("settings"), py::arg("fractions"), py::arg("share_classes"),
        py::arg("out").noconvert(), py::arg("columns"));
  m.def("attribution_cells", &AttributionCells, py::arg("flux"), py::arg("settings"),
        py::arg("library"), py::arg("fractions"), py::arg("share_classes"),
        py::arg("out").noconvert(), py::arg("rows"), py::arg("steps_per_day"));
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
