#include "run/run_command.h"

#include <array>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "files/forcing_file.h"
#include "files/number_text.h"
#include "files/parameter_file.h"
#include "files/result_files.h"
#include "files/settings_file.h"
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
  RunOutcome operator()(RunOutcome outcome, std::string_view message) const {
    if (report_) {
      report_(outcome, message);
    } else {
      AfxMessageBox(message);
    }
    return outcome;
  }

 private:
  const OutcomeReport& report_;
};

// One run from gathering to the outcome box. The wait cursor and the forcing
// series end with this call, so an exception leaves neither behind.
RunOutcome RunOnce(RunSettings& settings, ParameterLibrary& library, ResultSeries& results,
                   const std::function<void()>& gather, const EnsembleOptions& options,
                   ForcingSeries* forcingOut, const OutcomeReport& report,
                   const ForcingSeries* readyForcing) {
  const Reporter Report(report);
  WaitCursor wait;
  if (gather) gather();  // the run goes on whatever gathering reported

  if (settings.inputPath.empty()) return Report(RunOutcome::kCheckFailed, "Set input file.");
  if (settings.parameterPath.empty()) {
    return Report(RunOutcome::kCheckFailed, "Set input setting file.");
  }
  if (settings.outputDir.empty()) return Report(RunOutcome::kCheckFailed, "Set output directory.");
  if (std::string message = FractionSumMessage(settings); !message.empty()) {
    return Report(RunOutcome::kCheckFailed, message);
  }

  ForcingSeries forcing;
  const ForcingSeries* series = readyForcing;
  if (series == nullptr) {
    if (!ReadForcingFile(settings.inputPath, forcing)) {
      return Report(RunOutcome::kStageFailed, "Fail in opening input file.");
    }
    series = &forcing;
  }
  if (!ReadParameterFile(settings.parameterPath, library)) {
    return Report(RunOutcome::kStageFailed, "Fail in setting input file.");
  }
  {
    // Into a fresh series first: a run that runs out of memory midway keeps
    // the previous results whole.
    ResultSeries fresh;
    RunEnsemble(settings, library, *series, fresh, options);
    std::swap(results, fresh);
  }
  if (std::string failed = WriteRunFiles(settings, *series, results); !failed.empty()) {
    return Report(RunOutcome::kStageFailed, failed);
  }
  if (forcingOut) *forcingOut = readyForcing != nullptr ? *readyForcing : std::move(forcing);
  return Report(RunOutcome::kSucceeded, "QSF successfully done.");
}

}  // namespace

std::string WriteRunFiles(const RunSettings& settings, const ForcingSeries& forcing,
                          const ResultSeries& results) {
  // The four files go out as one set: a run writing the same title into
  // the same folder at the same time waits for this one, and the folder is
  // synced once, before the outcome is told.
  std::unique_ptr<platform::OutputSet> outputSet =
      platform::Files().BeginOutputSet(settings.outputDir, settings.fileTitle);
  if (!WriteResultFiles(settings, forcing, results)) return "Fail in writing output file.";
  const std::string echoPath = settings.outputDir + platform::kPathSeparator + settings.fileTitle +
                               std::string(kSettingsEchoSuffix);
  if (!SaveSettingsFile(echoPath, settings)) return "Fail in writing setting file.";
  return {};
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

RunOutcome RunCommand(RunSettings& settings, ParameterLibrary& library, ResultSeries& results,
                      const std::function<void()>& gather, const EnsembleOptions& options,
                      ForcingSeries* forcingOut, const OutcomeReport& report,
                      const ForcingSeries* readyForcing) {
  // The framework reports what escapes the run after the run has unwound:
  // the wait cursor has ended and no outcome box is shown.
  try {
    return RunOnce(settings, library, results, gather, options, forcingOut, report, readyForcing);
  } catch (const std::bad_alloc&) {
    CMemoryException().ReportError();
    return RunOutcome::kOutOfMemory;
  } catch (const CMemoryException& e) {
    e.ReportError();
    return RunOutcome::kOutOfMemory;
  } catch (const CException& e) {
    e.ReportError();
    return RunOutcome::kStageFailed;
  }
}

}  // namespace qsf
