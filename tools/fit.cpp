/*
 * Reads a comma-separated table into text fields, turns chosen columns into numbers, and fits or
 * scores the resulting series. ParseTable comes first; FindColumn then gives the index that
 * ColumnValues takes. ColumnValues returns one value per row, with MISSING_VALUE for gaps, so two
 * columns of one table stay in step by position. FitCoefficients and Compare rely on that pairing
 * and skip gaps inside their sums.
 */
#include "tools/fit.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "files/forcing_file.h"
#include "files/input_checks.h"
#include "files/number_text.h"
#include "files/text_lines.h"
#include "files/time_label.h"

#include "engine/class_flux.h"

namespace qsf::fit {
namespace {

std::string_view TrimBoth(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Every field of a row, each with its leading blanks trimmed, as the input
// reader walks them.
std::vector<std::string> SplitFields(std::string_view line) {
  // An empty field between commas counts: "a,,b" gives three fields, "a,b," two. Leading blanks of
  // the first field are left to the caller.
  std::vector<std::string> fields;
  while (true) {
    const size_t comma = line.find(',');
    fields.emplace_back(line.substr(0, comma));
    if (comma == std::string_view::npos) break;
    line = TrimLeading(line.substr(comma + 1));
    // Nothing after the last comma is no field, as a row that ends after
    // its label has no flux for the input reader.
    if (line.empty()) break;
  }
  return fields;
}

}  // namespace

Table ParseTable(std::string_view bytes) {
  Table table;
  TextLines lines(SkipByteOrderMark(bytes));
  std::string_view line;
  std::int64_t lineNo = 0;
  while (lines.Next(line)) {
    ++lineNo;
    line = UpToNul(line);
    if (lineNo == 1) {
      for (const std::string& name : SplitFields(line)) table.names.emplace_back(TrimBoth(name));
      continue;
    }
    if (lineNo == 2) continue;  // units
    line = TrimLeading(line);
    if (line.empty()) continue;
    table.rows.push_back(SplitFields(line));
    table.labels.push_back(table.rows.back()[0]);
    table.lines.push_back(lineNo);
  }
  return table;
}

// Counts the forward spacings between neighbours and takes the most frequent. An unreadable label
// breaks the chain: minutes 0, 30, 60, unreadable, 120, 150, 210 count 30 three times and 60 once,
// giving 30.
int LabelStepMinutes(const Table& table) {
  std::map<std::int64_t, std::int64_t> spacings;
  std::int64_t previous = 0;
  bool havePrevious = false;
  for (const std::string& label : table.labels) {
    std::int64_t t = 0;
    const bool ok = ParseTimeLabel(label, &t);
    if (ok && havePrevious && t > previous) ++spacings[t - previous];
    havePrevious = ok;
    previous = t;
  }
  std::int64_t best = 0, count = 0;
  for (const auto& [spacing, n] : spacings) {
    // The map runs from short to long spacings, so the strict comparison gives a tie to the
    // shorter.
    if (n > count) {
      best = spacing;
      count = n;
    }
  }
  return static_cast<int>(best);
}

int FindColumn(const Table& table, std::string_view column, std::string* error) {
  int index = 0;
  const auto r = std::from_chars(column.data(), column.data() + column.size(), index);
  // The whole text must be a number to count as an index, which then wins over a column of that
  // name; "2m" goes on to the names. An index past the last column is returned as it is, and
  // ColumnValues counts its rows as absent.
  if (r.ec == std::errc() && r.ptr == column.data() + column.size()) {
    if (index < 0) {
      *error = "column index " + std::string(column) + " is negative";
      return -1;
    }
    return index;
  }
  for (size_t i = 0; i < table.names.size(); ++i) {
    if (table.names[i] == column) return static_cast<int>(i);
  }
  *error = "no column named \"" + std::string(column) + "\" in the first line";
  return -1;
}

std::vector<double> ColumnValues(const Table& table, int column,
                                 const std::vector<std::string>& missing, ColumnReport* report) {
  std::vector<double> values;
  values.reserve(table.rows.size());
  ColumnReport r;
  for (size_t i = 0; i < table.rows.size(); ++i) {
    const auto& row = table.rows[i];
    const std::int64_t line = i < table.lines.size() ? table.lines[i] : 0;
    double v = MISSING_VALUE;
    if (static_cast<size_t>(column) >= row.size()) {
      ++r.absent;
    } else if (const std::string& field = row[column]; field != "#N/A") {
      const std::string_view bare = TrimBoth(field);
      if (std::find(missing.begin(), missing.end(), bare) != missing.end()) {
        ++r.given;
      } else {
        v = Atof(field);
        // One field can count twice: 1e400 is not wholly a number and also reads as inf. A marker
        // such as -9999 is reported but keeps its value.
        if (!checks::IsWhollyNumber(field)) {
          ++r.notNumbers;
          r.notNumberFields.emplace_back(line, field);
        }
        if (!std::isfinite(v)) {
          ++r.notFinite;
          r.notFiniteFields.emplace_back(line, field);
          v = MISSING_VALUE;
        } else if (checks::LooksLikeMissingMarker(v)) {
          ++r.markers;
          r.markerFields.emplace_back(line, field);
        }
      }
    }
    values.push_back(v);
  }
  if (report) *report = std::move(r);
  return values;
}

// Collects the usable steps as a design matrix, reduces it to an upper triangle and solves that.
// The statistics go back to the original series, because the reduction overwrites both the columns
// and G.
FitResult FitCoefficients(const std::vector<double>& flux, const std::vector<double>& measured,
                          int halfWidth) {
  FitResult fit;
  const std::int64_t n = static_cast<std::int64_t>(std::min(flux.size(), measured.size()));
  const std::int64_t h = halfWidth;
  // Columns of the design matrix: X, rate, 1; right-hand side: G.
  std::array<std::vector<double>, 3> a;
  std::vector<double> b;
  for (std::int64_t k = 0; k < n; ++k) {
    // With n = 10 and h = 2, steps 0, 1, 8 and 9 are edges and 2 to 7 remain.
    if (k - h < 0 || k + h > n - 1) {
      ++fit.edgeSteps;
      continue;
    }
    const double x = flux[k], lo = flux[k - h], hi = flux[k + h], g = measured[k];
    if (IsMissing(x) || IsMissing(lo) || IsMissing(hi) || IsMissing(g)) {
      ++fit.missingSteps;
      continue;
    }
    a[0].push_back(x);
    a[1].push_back(StencilRate(lo, hi));
    a[2].push_back(1.0);
    b.push_back(g);
  }
  const size_t m = b.size();
  fit.used = static_cast<std::int64_t>(m);
  if (m < 3) {
    fit.error = "too few usable steps (" + std::to_string(m) + ") for three coefficients";
    return fit;
  }

  // Householder QR: backward stable, unlike forming the normal equations,
  // which squares the condition number.
  std::array<double, 3> norms{};
  for (int j = 0; j < 3; ++j) {
    double s = 0;
    for (double v : a[j]) s += v * v;
    norms[j] = std::sqrt(s);
  }
  std::array<double, 3> diag{};
  for (int j = 0; j < 3; ++j) {
    double s = 0;
    for (size_t i = j; i < m; ++i) s += a[j][i] * a[j][i];
    const double norm = std::sqrt(s);
    // Compares what the earlier columns leave of this one with its length before any reflection,
    // so the scale of the flux does not matter. The negated form refuses nan too. A flux of 0, 1,
    // 2, ... with h = 1 has rate 1 at each step, so the constant column has nothing left but
    // rounding.
    if (!(norm > 1e-12 * norms[j])) {
      static constexpr const char* kWhat[] = {"the driving flux", "its rate of change",
                                              "the constant"};
      fit.error = std::string("cannot fit: ") + kWhat[j] +
                  " is not independent of the columns before it (a constant flux?)";
      return fit;
    }
    // alpha takes the sign opposite to the diagonal, so v[0] grows instead of cancelling and vv
    // cannot be 0 in the division below. A diagonal of 3 with norm 5 gives alpha -5 and v[0] 8.
    const double alpha = a[j][j] > 0 ? -norm : norm;
    // v = column j below the diagonal with v[j] − alpha; H = I − 2vvᵀ/(vᵀv).
    std::vector<double> v(a[j].begin() + j, a[j].end());
    v[0] -= alpha;
    double vv = 0;
    for (double e : v) vv += e * e;
    auto reflect = [&](std::vector<double>& col) {
      double dot = 0;
      for (size_t i = 0; i < v.size(); ++i) dot += v[i] * col[j + i];
      const double f = 2 * dot / vv;
      for (size_t i = 0; i < v.size(); ++i) col[j + i] -= f * v[i];
    };
    // Column j itself is not reflected: its new diagonal is alpha, kept in diag, and its entries
    // below are not read again. G must take the same reflections as the columns to stay one system
    // with them.
    for (int c = j + 1; c < 3; ++c) reflect(a[c]);
    reflect(b);
    diag[j] = alpha;
  }
  // Back substitution on the upper triangle R (diag[j] on the diagonal,
  // a[c][j] above it).
  std::array<double, 3> coef{};
  // Last unknown first: row 2 holds only the constant, row 1 needs coef[2], row 0 needs both.
  for (int j = 2; j >= 0; --j) {
    double s = b[j];
    for (int c = j + 1; c < 3; ++c) s -= a[c][j] * coef[c];
    coef[j] = s / diag[j];
  }
  fit.set = {coef[0], coef[1], coef[2]};

  // Statistics with the model's own arithmetic for the fitted G.
  double sumG = 0;
  std::int64_t count = 0;
  // The same steps as in the design loop, so count equals fit.used and is at least 3 here.
  for (std::int64_t k = h; k + h <= n - 1; ++k) {
    const double g = measured[k];
    if (IsMissing(flux[k]) || IsMissing(flux[k - h]) || IsMissing(flux[k + h]) || IsMissing(g)) {
      continue;
    }
    sumG += g;
    ++count;
  }
  const double meanG = sumG / static_cast<double>(count);
  double ssRes = 0, ssTot = 0, sumRes = 0;
  for (std::int64_t k = h; k + h <= n - 1; ++k) {
    const double g = measured[k];
    if (IsMissing(flux[k]) || IsMissing(flux[k - h]) || IsMissing(flux[k + h]) || IsMissing(g)) {
      continue;
    }
    const double rate = StencilRate(flux[k - h], flux[k + h]);
    const double res = ClassFluxOf(flux[k], rate, fit.set) - g;
    sumRes += res;
    ssRes += res * res;
    ssTot += (g - meanG) * (g - meanG);
  }
  // (RᵀR)⁻¹ = R⁻¹R⁻ᵀ with R⁻¹ upper triangular, so each variance factor is
  // the sum of squares of one row of R⁻¹.
  {
    const double d0 = diag[0], d1 = diag[1], d2 = diag[2];
    const double r01 = a[1][0], r02 = a[2][0], r12 = a[2][1];
    const double u00 = 1 / d0, u11 = 1 / d1, u22 = 1 / d2;
    const double u01 = -r01 / (d0 * d1), u12 = -r12 / (d1 * d2);
    const double u02 = (r01 * r12 - r02 * d1) / ((d0 * d1) * d2);
    const double s2 = count > 3 ? ssRes / static_cast<double>(count - 3)
                                : std::numeric_limits<double>::quiet_NaN();
    fit.standardError = {std::sqrt(s2 * ((u00 * u00 + u01 * u01) + u02 * u02)),
                         std::sqrt(s2 * (u11 * u11 + u12 * u12)), std::sqrt(s2 * (u22 * u22))};
  }
  fit.bias = sumRes / static_cast<double>(count);
  fit.rmse = std::sqrt(ssRes / static_cast<double>(count));
  // A constant measured G has no variance to explain, so the ratio is nan.
  fit.rSquared = ssTot > 0 ? 1 - ssRes / ssTot : std::nan("");
  fit.ok = true;
  return fit;
}

// Takes two passes, as the deviations need the means first. For {1, 2, 3} against {2, 2, 5} the
// differences -1, 0 and -2 give bias -1 and rmse sqrt(5/3). Surplus values of the longer series
// are ignored.
Comparison Compare(const std::vector<double>& modelled, const std::vector<double>& measured) {
  Comparison c;
  const size_t n = std::min(modelled.size(), measured.size());
  auto both = [&](size_t i) {
    return !IsMissing(modelled[i]) && !IsMissing(measured[i]) && std::isfinite(modelled[i]) &&
           std::isfinite(measured[i]);
  };
  double sm = 0, so = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!both(i)) continue;
    sm += modelled[i];
    so += measured[i];
    ++c.used;
  }
  if (c.used == 0) {
    c.bias = c.rmse = c.correlation = c.meanModelled = c.meanMeasured = std::nan("");
    return c;
  }
  const double k = static_cast<double>(c.used);
  c.meanModelled = sm / k;
  c.meanMeasured = so / k;
  double sd = 0, sdd = 0, smm = 0, soo = 0, smo = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!both(i)) continue;
    const double d = modelled[i] - measured[i];
    sd += d;
    sdd += d * d;
    const double dm = modelled[i] - c.meanModelled, dob = measured[i] - c.meanMeasured;
    smm += dm * dm;
    soo += dob * dob;
    smo += dm * dob;
  }
  c.bias = sd / k;
  c.rmse = std::sqrt(sdd / k);
  c.correlation = smm > 0 && soo > 0 ? smo / std::sqrt(smm * soo) : std::nan("");
  return c;
}

}  // namespace qsf::fit
