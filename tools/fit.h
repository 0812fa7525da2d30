// Deriving a coefficient set from measurements, and scoring a run against
// them: the arithmetic of qsf-fit.
#ifndef QSF_TOOLS_FIT_H_
#define QSF_TOOLS_FIT_H_

#include <cstdint>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "engine/qsf.h"

namespace qsf::fit {

// A comma-separated file laid out like the input file: a line of column
// names, a line of units, then data rows whose field 0 is the time label.
// It is cut into lines and fields exactly as the input reader cuts them, so
// a fit sees the numbers a run sees.
struct Table {
  std::vector<std::string> names;              // header line 1, split at commas, trimmed
  std::vector<std::string> labels;             // field 0 of each data row
  std::vector<std::vector<std::string>> rows;  // every field of each data row
  std::vector<std::int64_t> lines;             // the file's 1-based line of each row
};

// Blank lines are skipped and the leading blanks of every field dropped
// (TrimLeading), a line ends at a NUL byte, CR LF is one line end.
Table ParseTable(std::string_view bytes);

// The step of the labels as a run's checks see it: the spacing, in
// minutes, that most pairs of readable neighbouring labels have; 0 when no
// two labels can be read.
int LabelStepMinutes(const Table& table);

// The column named by `column`: a 0-based index, or a name from header line 1.
// -1 when there is none; `error` then says why.
int FindColumn(const Table& table, std::string_view column, std::string* error);

// What reading a column found beside its numbers.
struct ColumnReport {
  std::int64_t notNumbers = 0;  // fields not wholly a number, read by the number reader anyway
  std::int64_t markers = 0;     // values like -9999 read as values
  std::int64_t given = 0;       // fields taken as missing because --missing lists them
  std::int64_t absent = 0;      // rows without that field, missing
  std::int64_t notFinite = 0;   // inf or nan: left out, as nothing can be fitted to them
  // One finding per field of the kinds above but `given` and `absent`.
  std::vector<std::pair<std::int64_t, std::string>> notNumberFields, markerFields, notFiniteFields;
};

// The numbers of one column, read as the input reader reads its flux: a
// field "#N/A" is MISSING_VALUE, any other field goes through the number
// reader (so "NA" is 0 and "12abc" is 12, as in a run), and -9999.9 is
// missing by value as everywhere. A field whose text (blanks around it
// aside) is one of `missing` is MISSING_VALUE as well; so is a field that
// is absent or reads as inf or nan.
std::vector<double> ColumnValues(const Table& table, int column,
                                 const std::vector<std::string>& missing = {},
                                 ColumnReport* report = nullptr);

// G = a1·X + a2·rate + a3 by least squares, where rate is the model's own
// rate of change per hour: (X[k+h] − X[k−h]) × 0.5. Steps whose stencil
// leaves the series (the first and last h) are left out, because the model
// puts a rate of 0 there, not a measured one; so is every step where X[k],
// a stencil end or G is missing.
struct FitResult {
  bool ok = false;
  std::string error;  // when !ok
  CoefficientSet set;
  // Standard error of each coefficient: sqrt of the diagonal of
  // s²·(XᵀX)⁻¹, s² = residual sum of squares / (used − 3); nan with 3 steps.
  CoefficientSet standardError;
  std::int64_t used = 0;          // steps in the fit
  std::int64_t edgeSteps = 0;     // left out: stencil beyond the series
  std::int64_t missingSteps = 0;  // left out: a value missing
  double rSquared = 0;
  double rmse = 0;  // W m-2
  double bias = 0;  // mean of fitted − measured, W m-2 (0 up to rounding)
};
FitResult FitCoefficients(const std::vector<double>& flux, const std::vector<double>& measured,
                          int halfWidth);

// Modelled against measured, over the steps where both are present.
struct Comparison {
  std::int64_t used = 0;
  double bias = 0;  // mean of modelled − measured
  double rmse = 0;
  double correlation = 0;  // Pearson; not a number when either side is constant
  double meanModelled = 0, meanMeasured = 0;
};
Comparison Compare(const std::vector<double>& modelled, const std::vector<double>& measured);

}  // namespace qsf::fit

#endif  // QSF_TOOLS_FIT_H_
