// The run command: checks, the five stages, and one message box with the
// outcome. Shared by the dialog's QSF button and the batch program.
#ifndef QSF_RUN_RUN_COMMAND_H_
#define QSF_RUN_RUN_COMMAND_H_

#include <functional>
#include <string>
#include <string_view>

#include "engine/ensemble.h"
#include "engine/qsf.h"

namespace qsf {

enum class RunOutcome {
  kSucceeded,    // "QSF successfully done." was shown
  kCheckFailed,  // a path or the fraction sum was rejected
  kStageFailed,  // a read or a write failed
  kOutOfMemory,  // ended through the out-of-memory report
};

// Tells the user a run's outcome: its outcome and the text of its one
// outcome box. Empty: the text goes to AfxMessageBox.
using OutcomeReport = std::function<void(RunOutcome outcome, std::string_view message)>;

// The run's fraction check: empty when the taking-part fractions sum to 1
// within 0.001, else the message the run shows for them.
std::string FractionSumMessage(const RunSettings& settings);

// The run's last two stages: the three result files and the settings echo
// in settings.outputDir, named after settings.fileTitle, written as one
// output set (locked against another run of the same title, the folder
// synced once). Returns the failed stage's outcome text ("Fail in writing
// output file." or "Fail in writing setting file."), or empty when all four
// are in place; the writers show their own boxes first.
std::string WriteRunFiles(const RunSettings& settings, const ForcingSeries& forcing,
                          const ResultSeries& results);

// Shows the wait cursor, calls `gather` (may be empty; its verdict is not
// consulted), checks the settings, reads the input and parameter files,
// runs the ensemble into `results`, writes the result files and the settings
// echo. A run that ends before the ensemble leaves `results` as they were.
// When `forcingOut` is given, a run that succeeds moves its forcing series
// there instead of dropping it (a plot then shows the series the run read,
// without opening the input again).
// The outcome's box goes through `report` (the stages' own boxes and the
// framework's reports do not); a run that runs out of memory has none.
// When `readyForcing` is given, the input stage takes that series (what
// ReadForcingFile made of settings.inputPath, shared by runs of one input)
// instead of reading the file again.
RunOutcome RunCommand(RunSettings& settings, ParameterLibrary& library, ResultSeries& results,
                      const std::function<void()>& gather, const EnsembleOptions& options = {},
                      ForcingSeries* forcingOut = nullptr, const OutcomeReport& report = {},
                      const ForcingSeries* readyForcing = nullptr);

}  // namespace qsf

#endif  // QSF_RUN_RUN_COMMAND_H_
