// Deriving a coefficient set from measurements, and scoring a run against
// them: the arithmetic of qsf-fit.
#ifndef QSF_TOOLS_FIT_H_
#define QSF_TOOLS_FIT_H_

#include <string>
#include <string_view>
#include <vector>

#include "engine/qsf.h"

namespace qsf::fit {

// A comma-separated file laid out like the input file: a line of column
// names, a line of units, then data rows whose field 0 is the time label.
struct Table {
  std::vector<std::string> names;              // header line 1, split at commas, trimmed
  std::vector<std::string> labels;             // field 0 of each data row
  std::vector<std::vector<std::string>> rows;  // every field of each data row
};

// Splits the text; blank lines are skipped and leading blanks of every field
// are dropped, as the input reader does.
Table ParseTable(std::string_view bytes);

// The column named by `column`: a 0-based index, or a name from header line 1.
// -1 when there is none; `error` then says why.
int FindColumn(const Table& table, std::string_view column, std::string* error);

// The numbers of one column. "#N/A", an empty field, a field without a
// leading number and a row without that field give MISSING_VALUE (counted in
// `unreadable`, "#N/A" excepted); -9999.9 is missing as it is everywhere.
std::vector<double> ColumnValues(const Table& table, int column, long* unreadable = nullptr);

// G = a1·X + a2·rate + a3 by least squares, where rate is the model's own
// rate of change per hour: (X[k+h] − X[k−h]) × 0.5. Steps whose stencil
// leaves the series (the first and last h) are left out, because the model
// puts a rate of 0 there, not a measured one; so is every step where X[k],
// a stencil end or G is missing.
struct FitResult {
  bool ok = false;
  std::string error;  // when !ok
  CoefficientSet set;
  long used = 0;          // steps in the fit
  long edgeSteps = 0;     // left out: stencil beyond the series
  long missingSteps = 0;  // left out: a value missing
  double rSquared = 0;
  double rmse = 0;  // W m-2
  double bias = 0;  // mean of fitted − measured, W m-2 (0 up to rounding)
};
FitResult FitCoefficients(const std::vector<double>& flux, const std::vector<double>& measured,
                          int halfWidth);

// Modelled against measured, over the steps where both are present.
struct Comparison {
  long used = 0;
  double bias = 0;  // mean of modelled − measured
  double rmse = 0;
  double correlation = 0;  // Pearson; not a number when either side is constant
  double meanModelled = 0, meanMeasured = 0;
};
Comparison Compare(const std::vector<double>& modelled, const std::vector<double>& measured);

}  // namespace qsf::fit

#endif  // QSF_TOOLS_FIT_H_
