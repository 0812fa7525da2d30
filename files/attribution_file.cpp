/*
 * Renders an attribution as comma-separated text and writes it to disk. The formatter lays down
 * two header lines, then hands the step, daily and annual series in turn to one row writer that
 * appends to the same string, so call order is row order. Columns are matched by position alone:
 * the header text and the row writer's appends must change together. Line ends stay "\n" until the
 * write, which converts them where the platform's differ.
 */
#include "files/attribution_file.h"

#include <charconv>
#include <cstddef>
#include <string_view>
#include <vector>

#include "files/number_text.h"

namespace qsf {
namespace {

void AppendCount(std::string& out, std::size_t n) {
  // A 64-bit count has at most 20 digits, so the conversion always fits and its error code needs
  // no check.
  char buffer[24];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, n);
  out.append(buffer, r.ptr);
}

// `every`: the steps a row of this period holds (1, a day's, a year's).
void AppendRows(std::string& out, std::string_view period, const LimitSeries& limit,
                const std::vector<double>& ensembleMean, const std::vector<double>& ensembleStdev,
                int members, const LabelList& labels, std::size_t every) {
  // An ensemble series shorter than the limit's gives the missing marker instead of a read past
  // its end.
  auto at = [](const std::vector<double>& v, std::size_t i) {
    return i < v.size() ? v[i] : MISSING_VALUE;
  };
  auto label = [&](std::size_t step) -> std::string_view {
    return step < labels.size() ? std::string_view(labels[step]) : std::string_view();
  };
  for (std::size_t i = 0; i < limit.mean.size(); ++i) {
    out += period;
    out += ", ";
    AppendCount(out, i + 1);
    for (double v : {limit.mean[i], limit.stdev[i]}) {
      out += ", ";
      AppendLf(out, v);
    }
    // Unlike the ensemble columns these are read unchecked: every share series must be at least as
    // long as limit.mean, and in the order of attribution.classes, which names the columns.
    for (const std::vector<double>& share : limit.share) {
      out += ", ";
      AppendLf(out, share[i]);
    }
    for (double v :
         {at(ensembleMean, i), at(ensembleStdev, i), StandardError(limit.stdev[i], members)}) {
      out += ", ";
      AppendLf(out, v);
    }
    // Which steps the row holds, as the step file counts and labels them.
    const std::size_t first = i * every;
    // Zero-based and inclusive: with 48 steps a day, row i = 1 holds 48 to 95, written as 49 and
    // 96.
    const std::size_t last = first + every - 1;
    out += ", ";
    AppendCount(out, first + 1);
    out += ", ";
    AppendCount(out, last + 1);
    out += ", ";
    out += label(first);
    out += ", ";
    out += label(last);
    out += '\n';
  }
}

}  // namespace

std::string FormatAttributionFile(const Attribution& attribution, const ResultSeries& results,
                                  int members, const LabelList& labels, int stepsPerDay) {
  std::string out = "Period,Count,G_limit,G_limit_stdev";
  for (LandCoverClass c : attribution.classes) {
    out += ',';
    out += Info(c).parameterTag;
    out += "_share";
  }
  out +=
      ",G_ensemble,G_ensemble_stdev,G_mean_stderr,First_step,Last_step,First_label,Last_label"
      "\n--,--,W m-2,W m-2";
  for (std::size_t i = 0; i < attribution.classes.size(); ++i) out += ",1";
  out += ",W m-2,W m-2,W m-2,--,--,--,--\n";
  const std::size_t day = static_cast<std::size_t>(stepsPerDay);
  AppendRows(out, "step", attribution.step, results.stepMean, results.stepStdev, members, labels,
             1);
  AppendRows(out, "day", attribution.daily, results.dailyMean, results.dailyStdev, members, labels,
             day);
  AppendRows(out, "year", attribution.annual, results.annualMean, results.annualStdev, members,
             labels, day * 365);
  return out;
}

platform::IoStatus WriteAttributionFile(const std::string& path, const Attribution& attribution,
                                        const ResultSeries& results, int members,
                                        const LabelList& labels, int stepsPerDay) {
  std::string text = FormatAttributionFile(attribution, results, members, labels, stepsPerDay);
  if (platform::kLineEnd != "\n") text = platform::ToPlatformLineEnds(text);
  return platform::WriteWholeFile(path, text);
}

}  // namespace qsf
