// The three result files: per step, per day and per 365-day year.
#ifndef QSF_FILES_RESULT_FILES_H_
#define QSF_FILES_RESULT_FILES_H_

#include <array>
#include <string>
#include <string_view>

#include "engine/qsf.h"
#include "platform/files.h"

namespace qsf {

// The names of the three files end in these, after the file title, in the
// order they are written: per step ("hourly" at 48 steps a day as well),
// per day, per year.
inline constexpr std::array<std::string_view, 3> kResultSuffixes = {
    "_qsf.hourly.csv", "_qsf.daily.csv", "_qsf.annual.csv"};
inline constexpr std::string_view kStepFileSuffix = kResultSuffixes[0];
inline constexpr std::string_view kDailyFileSuffix = kResultSuffixes[1];
inline constexpr std::string_view kAnnualFileSuffix = kResultSuffixes[2];

// "<outputDir><sep><fileTitle><suffix>", sep being the platform's path
// separator; suffix is one of kResultSuffixes.
std::string OutputFilePath(const RunSettings& settings, std::string_view suffix);

// The text of each file ("\n" line ends; the writer converts them).
std::string FormatStepFile(const ForcingSeries& forcing, const ResultSeries& results);
// The step file's text of rows [from, to) (from 0: with its header lines)
// appended to `out`, so that the file can go out a slice at a time: the
// slices of 0..n in order are FormatStepFile's text.
void AppendStepRows(std::string& out, const ForcingSeries& forcing, const ResultSeries& results,
                    size_t from, size_t to);
std::string FormatDailyFile(const ResultSeries& results);
std::string FormatAnnualFile(const ResultSeries& results);

// Writes the three files. False at the first file that cannot be opened
// ("Output file could not opened.\n") or written (a box naming the file and
// the reason); files written before it stay, a file that fails is left as it
// was before.
// The box WriteResultFiles shows when writing a result file failed with
// `status`.
void ReportResultFileFailure(const platform::IoStatus& status);

bool WriteResultFiles(const RunSettings& settings, const ForcingSeries& forcing,
                      const ResultSeries& results);

}  // namespace qsf

#endif  // QSF_FILES_RESULT_FILES_H_
