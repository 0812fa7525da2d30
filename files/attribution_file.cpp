/*
 * Builds a comma-separated table from an attribution and a run's own ensemble results, then writes
 * it to disk. FormatAttributionFile lays down two header lines and calls AppendRows for the step,
 * day and year series in turn, all appending to one string. A series with an empty limit mean adds
 * no rows. WriteAttributionFile formats first and hands the finished text to the platform in one
 * call.
 */
#include "files/attribution_file.h"

#include <charconv>
#include <cstddef>
#include <string_view>
#include <vector>

#include "files/number_text.h"

namespace qsf {
namespace {

void AppendRows(std::string& out, std::string_view period, const LimitSeries& limit,
                const std::vector<double>& ensembleMean, const std::vector<double>& ensembleStdev,
                int members) {
  // The ensemble series may be shorter than the limit series; rows past their end show the missing
  // marker. The limit's stdev and shares are indexed directly, so they must be at least as long as
  // its mean.
  auto at = [](const std::vector<double>& v, std::size_t i) {
    return i < v.size() ? v[i] : MISSING_VALUE;
  };
  for (std::size_t i = 0; i < limit.mean.size(); ++i) {
    out += period;
    out += ", ";
    char buffer[24];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, i + 1);
    out.append(buffer, r.ptr);
    for (double v : {limit.mean[i], limit.stdev[i]}) {
      out += ", ";
      AppendLf(out, v);
    }
    for (const std::vector<double>& share : limit.share) {
      out += ", ";
      AppendLf(out, share[i]);
    }
    for (double v :
         {at(ensembleMean, i), at(ensembleStdev, i), StandardError(limit.stdev[i], members)}) {
      out += ", ";
      AppendLf(out, v);
    }
    out += '\n';
  }
}

}  // namespace

std::string FormatAttributionFile(const Attribution& attribution, const ResultSeries& results,
                                  int members) {
  std::string out = "Period,Count,G_limit,G_limit_stdev";
  for (LandCoverClass c : attribution.classes) {
    out += ',';
    out += Info(c).parameterTag;
    out += "_share";
  }
  out += ",G_ensemble,G_ensemble_stdev,G_mean_stderr\n--,--,W m-2,W m-2";
  // One unit per class, so that this line has as many columns as the header names.
  for (std::size_t i = 0; i < attribution.classes.size(); ++i) out += ",1";
  out += ",W m-2,W m-2,W m-2\n";
  AppendRows(out, "step", attribution.step, results.stepMean, results.stepStdev, members);
  AppendRows(out, "day", attribution.daily, results.dailyMean, results.dailyStdev, members);
  AppendRows(out, "year", attribution.annual, results.annualMean, results.annualStdev, members);
  return out;
}

platform::IoStatus WriteAttributionFile(const std::string& path, const Attribution& attribution,
                                        const ResultSeries& results, int members) {
  std::string text = FormatAttributionFile(attribution, results, members);
  // Formatting uses "\n" throughout; conversion happens once, here.
  if (platform::kLineEnd != "\n") text = platform::ToPlatformLineEnds(text);
  return platform::WriteWholeFile(path, text);
}

}  // namespace qsf
