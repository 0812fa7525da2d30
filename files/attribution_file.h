// The attribution file: the ensemble's limit for infinitely many members,
// each class's share of its variance, and the run's own ensemble beside it.
#ifndef QSF_FILES_ATTRIBUTION_FILE_H_
#define QSF_FILES_ATTRIBUTION_FILE_H_

#include <string>
#include <vector>

#include "engine/attribution.h"
#include "engine/qsf.h"
#include "platform/platform.h"

namespace qsf {

// The text ("\n" line ends), in the result files' number format and missing
// marker:
//   Period,Count,G_limit,G_limit_stdev,<TAG>_share...,G_ensemble,G_ensemble_stdev,G_mean_stderr,
//     First_step,Last_step,First_label,Last_label
//   --,--,W m-2,W m-2,1...,W m-2,W m-2,W m-2,--,--,--,--
//   step, 1, ...   (only when attribution.step is filled)
//   day, 1, ...
//   year, 1, ...
// G_ensemble and G_ensemble_stdev are the run's own results for the row;
// G_mean_stderr is the Monte-Carlo standard error of a `members`-member
// mean, the limit standard deviation over √members. First_step and
// Last_step are the steps the row holds (numbered from 1 as in the step
// file; `stepsPerDay` to a day, 365 days to a year), First_label and
// Last_label their entries of `labels` (empty past its end).
std::string FormatAttributionFile(const Attribution& attribution, const ResultSeries& results,
                                  int members, const LabelList& labels, int stepsPerDay);

// Formats and writes `path` atomically, with the platform's line ends.
platform::IoStatus WriteAttributionFile(const std::string& path, const Attribution& attribution,
                                        const ResultSeries& results, int members,
                                        const LabelList& labels, int stepsPerDay);

}  // namespace qsf

#endif  // QSF_FILES_ATTRIBUTION_FILE_H_
