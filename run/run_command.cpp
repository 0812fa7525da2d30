#include "run/run_command.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "files/forcing_file.h"
#include "files/number_text.h"
#include "files/parameter_file.h"
#include "files/result_files.h"
#include "files/settings_file.h"
#include "import/import.h"
#include "platform/afx.h"
#include "platform/platform.h"

namespace qsf {
namespace {

// Keeps the wait cursor up for exactly the life of one run, however it ends.
class WaitCursor {
 public:
  WaitCursor() { platform::Services().BeginWaitCursor(); }
  ~WaitCursor() { platform::Services().EndWaitCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// Adds the fractions of `order` left to right.
template <size_t N>
double SumInOrder(const RunSettings& settings, const std::array<LandCoverClass, N>& order) {
  static_assert(N > 0);
  double sum = settings.fractionOf(order[0]);
  for (size_t i = 1; i < N; ++i) sum += settings.fractionOf(order[i]);
  return sum;
}

// The sum of the checked fractions in the table's order, so that a
// borderline sum is judged the same on every build. The check picks the
// detailed classes for any flag but 0 (the ensemble itself needs exactly 1).
double FractionSum(const RunSettings& settings) {
  const double always = SumInOrder(settings, kAlwaysSumOrder);
  if (settings.detailedVegetation != 0) return SumInOrder(settings, kDetailedSumOrder) + always;
  return always + SumInOrder(settings, kAggregateSumOrder);
}

// The run's one outcome box.
class Reporter {
 public:
  explicit Reporter(const OutcomeReport& report) : report_(report) {}
  RunEnd operator()(RunOutcome outcome, RunStage stage, std::string_view message) const {
    if (report_) {
      report_(outcome, message);
    } else {
      AfxMessageBox(message);
    }
    return {outcome, stage};
  }

 private:
  const OutcomeReport& report_;
};

// A read that failed for want of memory is the run's out-of-memory end.
void ThrowIfOutOfMemory(const platform::IoStatus& status) {
  if (status.code == platform::IoStatus::Code::kOutOfMemory) throw std::bad_alloc();
}

// Syncs the files side by side, each but the first from a thread of its
// own: one cache flush of the disk (and on a journalled file system one
// commit) serves them all, where one after another each later sync waits
// for a flush of its own. Their
// failures are their Commits' to return. A file no thread can be had for
// is synced by its Commit.
template <size_t N>
void SyncSideBySide(const std::array<std::unique_ptr<platform::WritableFile>, N>& files) {
  std::array<std::thread, N> helpers;
  for (size_t i = 1; i < N; ++i) {
    try {
      helpers[i] = std::thread([&file = *files[i]] { file.Sync(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  files[0]->Sync();
  for (std::thread& helper : helpers) {
    if (helper.joinable()) helper.join();
  }
}

// The importer looks at the start of a file to tell its layout.
constexpr size_t kLayoutProbe = 64 * 1024;

// From the checks to the outcome box, on inputs already read.
// `held`: the series and library are in memory, not read from files, so
// there are no paths to check and no reads to report.
RunEnd RunStages(RunSettings& settings, const RunInputs& inputs, ResultSeries& results,
                 const RunOptions& options, const OutcomeReport& report, bool held = false) {
  const Reporter Report(report);
  if (const long warnings = checks::CountWarnings(inputs.findings);
      options.strict && warnings > 0) {
    return Report(RunOutcome::kCheckFailed, RunStage::kCheck, StrictStopMessage(warnings));
  }
  if (std::string message =
          held ? FractionSumMessage(settings) : CheckRunSettings(settings, options.writeFiles);
      !message.empty()) {
    return Report(RunOutcome::kCheckFailed, RunStage::kCheck, message);
  }
  if (inputs.outOfMemory) throw std::bad_alloc();
  if (held) {
    // Nothing was read.
  } else if (!inputs.forcing) {
    ThrowIfOutOfMemory(inputs.inputStatus);
    platform::Services().WriteStandardOutput("Input file could not opened.\n");
    return Report(RunOutcome::kStageFailed, RunStage::kInput, run_messages::kInputFailed);
  } else if (!inputs.parameterStatus.ok()) {
    ThrowIfOutOfMemory(inputs.parameterStatus);
    platform::Services().WriteStandardOutput("Input parameter file could not opened.\n");
    return Report(RunOutcome::kStageFailed, RunStage::kParameters, run_messages::kParametersFailed);
  }
  if (!inputs.parameterMessage.empty() ||
      (options.failWithoutSets && NoSetForTheRun(settings, inputs.library))) {
    AfxMessageBox(!inputs.parameterMessage.empty() ? std::string_view(inputs.parameterMessage)
                                                   : run_messages::kNoSets);
    return Report(RunOutcome::kStageFailed, RunStage::kParameters, run_messages::kParametersFailed);
  }
  {
    // Into a fresh series first: a run that runs out of memory midway keeps
    // the previous results whole.
    ResultSeries fresh;
    EnsembleOptions ensemble = options.ensemble;
    if (ensemble.helpers == nullptr) ensemble.helpers = inputs.helpers.get();
    RunEnsemble(settings, inputs.library, *inputs.forcing, fresh, ensemble);
    // The helpers end while the files are written.
    if (inputs.helpers) inputs.helpers->Release();
    std::swap(results, fresh);
  }
  if (options.writeFiles && !held) {
    if (std::string failed =
            WriteRunFiles(settings, *inputs.forcing, results, options.filesOneAtATime);
        !failed.empty()) {
      const RunStage stage =
          failed == run_messages::kResultsFailed ? RunStage::kResults : RunStage::kEcho;
      return Report(RunOutcome::kStageFailed, stage, failed);
    }
  }
  return Report(RunOutcome::kSucceeded, RunStage::kDone, run_messages::kSucceeded);
}

// The framework reports what escapes the run after the run has unwound:
// the wait cursor has ended and no outcome box is shown.
template <typename Body>
RunEnd Guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    CMemoryException().ReportError();
    return {RunOutcome::kOutOfMemory, RunStage::kEnsemble};
  } catch (const CMemoryException& e) {
    e.ReportError();
    return {RunOutcome::kOutOfMemory, RunStage::kEnsemble};
  } catch (const CException& e) {
    e.ReportError();
    return {RunOutcome::kStageFailed, RunStage::kEnsemble};
  }
}

}  // namespace

std::string_view StageName(RunStage stage) {
  switch (stage) {
    case RunStage::kSettings:
      return "settings";
    case RunStage::kCheck:
      return "check";
    case RunStage::kInput:
      return "input";
    case RunStage::kParameters:
      return "parameters";
    case RunStage::kEnsemble:
      return "ensemble";
    case RunStage::kResults:
      return "results";
    case RunStage::kEcho:
      return "echo";
    case RunStage::kDone:
      return "done";
  }
  return "done";
}

std::string FractionSumMessage(const RunSettings& settings) {
  const double sum = FractionSum(settings);
  // A fraction that reads as not-a-number would slip through the comparison
  // alone and silently drop classes from the weighted sum.
  if (std::isnan(sum) || std::fabs(1.0 - sum) > 0.001) {
    return "Sum of landcover fraction is not 1.0.\n [Sum : " + FormatLf(sum) + "]";
  }
  return {};
}

std::string StrictStopMessage(long warnings) {
  return "The checks warned " + std::to_string(warnings) +
         " time(s) and the run is strict: nothing was run or written.";
}

std::string CheckRunSettings(const RunSettings& settings, bool needsOutputFolder) {
  if (settings.inputPath.empty()) return std::string(run_messages::kSetInput);
  if (settings.parameterPath.empty()) return std::string(run_messages::kSetParameters);
  if (needsOutputFolder && settings.outputDir.empty()) {
    return std::string(run_messages::kSetOutput);
  }
  return FractionSumMessage(settings);
}

bool NoSetForTheRun(const RunSettings& settings, const ParameterLibrary& library) {
  for (LandCoverClass c : kAllClasses) {
    if (settings.fractionOf(c) > 0 && FlagSelects(settings, c) && !library.list(c).empty()) {
      return false;
    }
  }
  return true;
}

const platform::IoStatus* FailedRead(const RunInputs& inputs, RunEnd end) {
  if (end.stage == RunStage::kInput) return &inputs.inputStatus;
  if (end.stage == RunStage::kParameters && !inputs.parameterStatus.ok()) {
    return &inputs.parameterStatus;
  }
  if (end.outcome == RunOutcome::kOutOfMemory) {
    for (const platform::IoStatus* s : {&inputs.inputStatus, &inputs.parameterStatus}) {
      if (s->code == platform::IoStatus::Code::kOutOfMemory) return s;
    }
  }
  return nullptr;
}

std::string ForeignLayoutMessage(const std::string& inputPath, const RunInputs& inputs) {
  // A layout's title may end in "file" already ("TOA5 logger file").
  const std::string_view layout = inputs.foreignLayout;
  return inputPath + " is a " + inputs.foreignLayout + (layout.ends_with(" file") ? "" : " file") +
         ", not a QSF input file; make one with\n  qsf-import --layout " + inputs.foreignOption +
         " " + inputPath + " INPUT.csv\nand run QSF on INPUT.csv; nothing was run or written";
}

bool LoadRunSettings(const std::string& path, const RunOptions& options, RunSettings& settings,
                     std::vector<checks::Finding>& findings) {
  std::string bytes;
  if (!LoadSettingsFile(path, settings, bytes)) return false;
  ApplyRunOptions(options, settings);
  checks::CheckSettingsText(path, bytes, findings);
  return true;
}

InputFile ReadInputBytes(const std::string& path, std::string_view bytes, int stepsPerDay,
                         ForcingSeries* spare) {
  InputFile input;
  auto series = std::make_shared<ForcingSeries>();
  checks::ReadForcingText(path, bytes, stepsPerDay, *series, input.findings, spare);
  input.forcing = std::move(series);
  const import::Layout layout = import::DetectLayout(bytes.substr(0, kLayoutProbe));
  if (const import::LayoutInfo* info = import::FindLayout(layout);
      info != nullptr && info->toldFromFile) {
    input.foreignLayout = info->title;
    input.foreignOption = info->option;
  }
  return input;
}

RunInputs ReadRunInputs(const RunSettings& settings, const RunOptions& options,
                        std::vector<checks::Finding> findings, const InputFile* input) {
  RunInputs inputs;
  inputs.findings = std::move(findings);
  try {
    InputFile read;
    if (input == nullptr && !settings.inputPath.empty()) {
      std::string bytes;
      read.status = platform::Files().ReadWholeFile(settings.inputPath, &bytes);
      if (read.status.ok()) {
        // The ensemble's helpers start while the input is read. Its steps
        // are guessed low, from rows of 32 bytes (a 16-character time label,
        // a comma, a number and a line end take 20 to 30): a helper started
        // for nothing costs a run more than one it starts itself.
        inputs.helpers = StartEnsembleHelpers(options.ensemble.threads, settings.bootstrapCount,
                                              static_cast<long>(bytes.size() / 32));
        read = ReadInputBytes(settings.inputPath, bytes, settings.stepsPerDay());
      }
      input = &read;
    }
    if (input != nullptr) {
      inputs.inputStatus = input->status;
      inputs.forcing = input->forcing;
      inputs.findings.insert(inputs.findings.end(), input->findings.begin(), input->findings.end());
      inputs.foreignLayout = input->foreignLayout;
      inputs.foreignOption = input->foreignOption;
    }
    if (!settings.parameterPath.empty()) {
      std::string bytes;
      inputs.parameterStatus = platform::Files().ReadWholeFile(settings.parameterPath, &bytes);
      if (inputs.parameterStatus.ok()) {
        checks::ReadParameterText(settings.parameterPath, bytes, settings, inputs.library,
                                  &inputs.parameterMessage, inputs.findings);
      }
    }
  } catch (const std::bad_alloc&) {
    inputs.outOfMemory = true;
  }
  return inputs;
}

std::string WriteRunFiles(const RunSettings& settings, const ForcingSeries& forcing,
                          const ResultSeries& results, bool oneAtATime) {
  // The four files go out as one set: a run writing the same title into
  // the same folder at the same time waits for this one, and the folder is
  // synced once, before the outcome is told.
  std::unique_ptr<platform::OutputSet> outputSet =
      platform::Files().BeginOutputSet(settings.outputDir, settings.fileTitle);
  // The three result files, then the echo. Each is written whole and sent
  // on its way to the disk before the next is begun, and then all are put
  // in place in that order: their syncs find the bytes on their way and
  // share the system's work, where one sync after another each waits for
  // the disk. One at a time, each is put in place before the next is begun
  // (one temporary open). Either way a failure leaves the files before it
  // in place, it and those after it as they were.
  constexpr size_t kFiles = kResultSuffixes.size() + 1, kEcho = kFiles - 1;
  // The step file goes out a slice of rows at a time through one buffer:
  // the same bytes, without first touching memory for all of them.
  constexpr size_t kRowsPerSlice = 1024;
  std::array<std::unique_ptr<platform::WritableFile>, kFiles> files;
  size_t failed = kFiles;  // the first file that failed
  platform::IoStatus failure;
  bool outOfMemory = false;
  size_t placed = 0;  // files [0, placed) are in place
  auto putInPlace = [&](size_t end) {
    for (; placed < end; ++placed) {
      platform::IoStatus status;
      bool noMemory = false;
      try {
        status = files[placed]->Commit();
      } catch (const std::bad_alloc&) {
        noMemory = true;
      }
      files[placed].reset();
      if (!status.ok() || noMemory) {
        failed = placed;
        failure = std::move(status);
        outOfMemory = noMemory;
        return;
      }
    }
  };
  std::string buffer;
  for (size_t i = 0; i < kFiles; ++i) {
    std::unique_ptr<platform::WritableFile>& out = files[i];
    platform::IoStatus status;
    try {
      const std::string path = i == kEcho ? OutputFilePath(settings, kSettingsEchoSuffix)
                                          : OutputFilePath(settings, kResultSuffixes[i]);
      status = platform::Files().OpenForWriting(path, &out);
      auto append = [&](std::string& text) {
        if (platform::kLineEnd != "\n") text = platform::ToPlatformLineEnds(text);
        if (status.ok()) status = out->Append(text);
      };
      const size_t steps = results.stepMean.size();
      for (size_t from = 0; i == 0 && status.ok() && from < std::max<size_t>(steps, 1);
           from += kRowsPerSlice) {
        buffer.clear();
        AppendStepRows(buffer, forcing, results, from, from + kRowsPerSlice);
        append(buffer);
      }
      if (i > 0 && status.ok()) {
        buffer = i == 1   ? FormatDailyFile(results)
                 : i == 2 ? FormatAnnualFile(results)
                          : FormatSettings(settings);
        append(buffer);
      }
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
    if (!status.ok() || outOfMemory) {
      failed = i;
      failure = std::move(status);
      break;
    }
    if (oneAtATime) {
      putInPlace(i + 1);
      if (failed < kFiles) break;
    } else {
      out->StartWriteback();
    }
  }
  if (!oneAtATime && failed == kFiles && platform::SyncsWaitForADisk(settings.outputDir)) {
    SyncSideBySide(files);
  }
  // An earlier file that fails to be put in place stands for the run's
  // failure, as it would have stopped the run before the later one began.
  putInPlace(failed);
  // No temporary outlives the run's end, whatever a report box waits for.
  for (std::unique_ptr<platform::WritableFile>& file : files) file.reset();
  if (failed == kFiles) return {};
  if (outOfMemory) {
    // The result files let it through to the run; the echo's writer tells
    // it as its own failure.
    if (failed != kEcho) throw std::bad_alloc();
    ReportSettingsFileFailure(nullptr);
    return std::string(run_messages::kEchoFailed);
  }
  if (failed == kEcho) {
    ReportSettingsFileFailure(&failure);
    return std::string(run_messages::kEchoFailed);
  }
  ReportResultFileFailure(failure);
  return std::string(run_messages::kResultsFailed);
}

RunInputs HeldRunInputs(RunSettings& settings, const RunOptions& options,
                        std::shared_ptr<const ForcingSeries> forcing, ParameterLibrary library) {
  ApplyRunOptions(options, settings);
  RunInputs inputs;
  checks::CheckFluxValues("flux", forcing->flux,
                          forcing->timeLabels.empty() ? nullptr : &forcing->timeLabels,
                          settings.stepsPerDay(), inputs.findings);
  std::array<long, kClassCount> sets{};
  for (LandCoverClass c : kAllClasses) sets[Index(c)] = static_cast<long>(library.list(c).size());
  checks::CheckClassSets("parameters", settings, sets, inputs.findings);
  inputs.forcing = std::move(forcing);
  inputs.library = std::move(library);
  return inputs;
}

RunEnd RunHeld(RunSettings& settings, const RunInputs& inputs, ResultSeries& results,
               const RunOptions& options, const OutcomeReport& report) {
  return Guarded([&] { return RunStages(settings, inputs, results, options, report, true); });
}

RunEnd RunCommand(RunSettings& settings, const RunInputs& inputs, ResultSeries& results,
                  const RunOptions& options, const OutcomeReport& report) {
  return Guarded([&] {
    WaitCursor wait;
    return RunStages(settings, inputs, results, options, report);
  });
}

RunEnd RunCommand(RunSettings& settings, ParameterLibrary& library, ResultSeries& results,
                  const std::function<void()>& gather, const RunOptions& options,
                  const OutcomeReport& report, const FindingsReport& findings) {
  return Guarded([&] {
    WaitCursor wait;
    if (gather) gather();  // the run goes on whatever gathering reported
    ApplyRunOptions(options, settings);
    RunInputs inputs = ReadRunInputs(settings, options);
    if (findings) findings(inputs.findings);
    const RunEnd end = RunStages(settings, inputs, results, options, report);
    if (end.stage != RunStage::kCheck && end.stage != RunStage::kInput) {
      library = std::move(inputs.library);
    }
    return end;
  });
}

}  // namespace qsf
