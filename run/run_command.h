// One run, in three stages every front end calls: ReadRunInputs (each file
// read once, parsed and checked in the same pass), the checks and the
// ensemble (RunCommand, on the engine's RunEnsemble), and WriteRunFiles;
// with one outcome box. The dialog's QSF button, qsf-batch, --sites and the
// Python package all run through here.
#ifndef QSF_RUN_RUN_COMMAND_H_
#define QSF_RUN_RUN_COMMAND_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ensemble.h"
#include "engine/qsf.h"
#include "files/input_checks.h"
#include "platform/platform.h"
#include "run/run_options.h"

namespace qsf {

enum class RunOutcome {
  kSucceeded,    // "QSF successfully done." was shown
  kCheckFailed,  // a path or the fraction sum was rejected
  kStageFailed,  // a read or a write failed
  kOutOfMemory,  // ended through the out-of-memory report
};

// Where a run ended: the stage whose failure it reported, or kDone. Front
// ends tell failures apart by this, never by the message's text.
enum class RunStage {
  kSettings,    // the settings file could not be read (LoadRunSettings)
  kCheck,       // a path or the fraction sum (CheckRunSettings)
  kInput,       // the input file could not be read
  kParameters,  // the parameter file could not be read, held a bad set
                // line, or holds no set for any class of the run
  kEnsemble,    // ran out of memory or was stopped while computing
  kResults,     // a result file could not be written
  kEcho,        // the settings echo could not be written
  kDone,
};
// "settings", "check", "input", "parameters", "ensemble", "results", "echo", "done".
std::string_view StageName(RunStage stage);

// A run's end: its outcome and the stage it ended in. Converts to the
// outcome, which is what most callers look at.
struct RunEnd {
  RunOutcome outcome = RunOutcome::kSucceeded;
  RunStage stage = RunStage::kDone;
  operator RunOutcome() const { return outcome; }  // NOLINT: on purpose
};

// Tells the user a run's outcome: its outcome and the text of its one
// outcome box. Empty: the text goes to AfxMessageBox.
using OutcomeReport = std::function<void(RunOutcome outcome, std::string_view message)>;
// Shows the checks' findings before the run goes on; may be empty.
using FindingsReport = std::function<void(const std::vector<checks::Finding>& findings)>;

// The run's message texts. The first five and the stage failures are the
// specified ones: front ends and tests take them from here.
namespace run_messages {
inline constexpr std::string_view kSetInput = "Set input file.";
inline constexpr std::string_view kSetParameters = "Set input setting file.";
inline constexpr std::string_view kSetOutput = "Set output directory.";
inline constexpr std::string_view kInputFailed = "Fail in opening input file.";
inline constexpr std::string_view kParametersFailed = "Fail in setting input file.";
inline constexpr std::string_view kResultsFailed = "Fail in writing output file.";
inline constexpr std::string_view kEchoFailed = "Fail in writing setting file.";
inline constexpr std::string_view kSucceeded = "QSF successfully done.";
// Beside them: a library with no set for any class that takes part would
// give results of headers only.
inline constexpr std::string_view kNoSets =
    "The parameter file holds no set for any land-cover class of the run.";
}  // namespace run_messages

// A strict run's (RunOptions::strict) outcome text when the checks warned.
std::string StrictStopMessage(long warnings);

// The run's fraction check: empty when the taking-part fractions sum to 1
// within 0.001, else the message the run shows for them.
std::string FractionSumMessage(const RunSettings& settings);

// The run's checks of its settings, in the run's order: the input path, the
// parameter path, the output folder (when `needsOutputFolder`), the
// fraction sum. Empty when they pass, else the one message the run shows.
std::string CheckRunSettings(const RunSettings& settings, bool needsOutputFolder);

// True when no class that takes part in the run (a fraction above 0 that
// the vegetation flag selects) has a set in `library`.
bool NoSetForTheRun(const RunSettings& settings, const ParameterLibrary& library);

// What a run reads, each file once: the input file's series and the
// parameter file's library, as their readers make them, with the checks'
// findings of the same bytes. A file whose path is empty is not read.
struct RunInputs {
  // The checks' findings: the settings file's (LoadRunSettings), the input
  // file's, the parameter file's, in that order. They only look: nothing
  // here changes what the run reads.
  std::vector<checks::Finding> findings;
  // The input file's rows; shared so that sites of one input hold one copy.
  std::shared_ptr<const ForcingSeries> forcing;
  platform::IoStatus inputStatus;  // of the input file's one read
  ParameterLibrary library;
  platform::IoStatus parameterStatus;  // of the parameter file's one read
  std::string parameterMessage;        // the reader's message at a bad set line
  // The importer's name of the input's layout when it is a file qsf-import
  // reads (a flux network's or a logger's), not a QSF input; empty else.
  std::string foreignLayout;
  std::string foreignOption;  // its value of qsf-import's --layout
  bool outOfMemory = false;   // reading or checking ran out of memory
  // The ensemble's helper threads, started before the input was read so
  // that they are ready when the run begins; null for a one-thread run.
  std::shared_ptr<EnsembleHelpers> helpers;
};

// The read whose failure ended the run (the input's or the parameter
// file's, or one that ran out of memory), so a front end can name the file
// and the system's reason; null when the run did not end at a read.
const platform::IoStatus* FailedRead(const RunInputs& inputs, RunEnd end);

// Why an input in a layout of the importer is refused, and the qsf-import
// command that makes a QSF input of it (lines apart, no line end).
std::string ForeignLayoutMessage(const std::string& inputPath, const RunInputs& inputs);

// The settings file at `path` loaded over `settings` (as Load Setting does,
// the file read once), the overrides of `options` applied, the file's
// findings appended to `findings`. False after the loader's own report.
bool LoadRunSettings(const std::string& path, const RunOptions& options, RunSettings& settings,
                     std::vector<checks::Finding>& findings);

// The input file's part of the inputs: its series, its findings at one
// rate, the importer's layout of it. Made once from the file's bytes, it can
// stand in for the file in the runs of several sites.
struct InputFile {
  platform::IoStatus status;                     // of the file's one read
  std::shared_ptr<const ForcingSeries> forcing;  // null: it could not be read
  std::vector<checks::Finding> findings;
  std::string foreignLayout, foreignOption;  // as in RunInputs
};
// The input's series, findings at `stepsPerDay` and layout from its bytes,
// in one pass of the reader and the checks. `spare`: an earlier series
// whose room the new one takes (see ParseForcingRows).
InputFile ReadInputBytes(const std::string& path, std::string_view bytes, int stepsPerDay,
                         ForcingSeries* spare = nullptr);

// Stage 1: reads the input and parameter files named in `settings`, each
// once, parsing and checking them in one pass; `findings` so far (the
// settings file's) come first. Reports nothing: failures are kept for
// RunCommand to report in the run's order. `input`, when given, stands in
// for reading the input file (another site's read of the same file).
RunInputs ReadRunInputs(const RunSettings& settings, const RunOptions& options,
                        std::vector<checks::Finding> findings = {},
                        const InputFile* input = nullptr);

// Stage 3: the three result files and the settings echo in
// settings.outputDir, named after settings.fileTitle, written as one output
// set (locked against another run of the same title, the folder synced
// once). Returns the failed stage's outcome text ("Fail in writing output
// file." or "Fail in writing setting file."), or empty when all four are in
// place; the writers show their own boxes first. `oneAtATime`: see
// RunOptions::filesOneAtATime.
std::string WriteRunFiles(const RunSettings& settings, const ForcingSeries& forcing,
                          const ResultSeries& results, bool oneAtATime = false);

// Stage 2 and 3 on inputs read by ReadRunInputs: a strict run's stop when
// the checks warned, the settings' checks, the
// reads' failures in the run's order, the ensemble into `results`, and
// (with options.writeFiles) the files, then the outcome box through
// `report`. A run that ends before the ensemble leaves `results` as they
// were. The stages' own boxes and the framework's reports do not go through
// `report`; a run that runs out of memory has none.
RunEnd RunCommand(RunSettings& settings, const RunInputs& inputs, ResultSeries& results,
                  const RunOptions& options = {}, const OutcomeReport& report = {});

// The inputs of a run on a series and a library held in memory (the Python
// package's qsf.run): the checks a run of files makes of the same values
// and sets ("flux" and the step's position stand for the input file and
// line, "parameters" for the parameter file). forcing->timeLabels, when
// not empty, are checked as a file's labels. `options` are applied to
// `settings` first, as a run of files applies them when it loads them.
RunInputs HeldRunInputs(RunSettings& settings, const RunOptions& options,
                        std::shared_ptr<const ForcingSeries> forcing, ParameterLibrary library);

// A run on held inputs: RunCommand's stages less the paths' checks, the
// reads' failures and the files (a strict run's stop, the fraction sum, no
// set for the run, the ensemble, the outcome box).
RunEnd RunHeld(RunSettings& settings, const RunInputs& inputs, ResultSeries& results,
               const RunOptions& options = {}, const OutcomeReport& report = {});

// The whole run for a front end that holds its settings (the dialog): the
// wait cursor; `gather` (may be empty; its verdict is not consulted); the
// overrides of `options`; ReadRunInputs; `findings` (may be empty); then
// the run above. `library` gets the parameter file's sets.
RunEnd RunCommand(RunSettings& settings, ParameterLibrary& library, ResultSeries& results,
                  const std::function<void()>& gather, const RunOptions& options = {},
                  const OutcomeReport& report = {}, const FindingsReport& findings = {});

}  // namespace qsf

#endif  // QSF_RUN_RUN_COMMAND_H_
