#include "files/result_files.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>

#include "files/number_text.h"
#include "platform/afx.h"
#include "platform/platform.h"

namespace qsf {
namespace {

// "%d" of a row number, appended.
void AppendRowNumber(std::string& out, size_t number) {
  char buffer[24];
  std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, r.ptr);
}

// "%s" stops at the first NUL byte.
std::string_view AsCString(std::string_view text) { return text.substr(0, text.find('\0')); }

// The longest row: a row number, two "%lf" values of up to 317 characters
// each and the separators; typical rows are far shorter, so reserve for
// those and let the string grow in the rare case.
constexpr size_t kTypicalRow = 48;

constexpr std::string_view kMeanHeader = "Count,G,G_stdev\n--,W m-2,W m-2\n";

// The rows "N, [LABEL, ]G, G_stdev" below `header`; with `labels`, each row
// has its step's label. One loop for the three result files.
// Rows [from, to) only, appended to `out`; the header comes with row 1.
void AppendRows(std::string& out, std::string_view header, const std::vector<double>& mean,
                const std::vector<double>& stdev, const std::vector<std::string>* labels,
                size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, mean.size());
  from = std::min(from, to);
  if (from == 0) out += header;
  out.reserve(out.size() + (to - from) * (kTypicalRow + (labels ? 20 : 0)));
  for (size_t i = from; i < to; ++i) {
    AppendRowNumber(out, i + 1);
    out += ", ";
    if (labels) {
      // A result row without a forcing row (the lists are meant to match)
      // gets an empty label rather than a read past the end.
      if (i < labels->size()) out += AsCString((*labels)[i]);
      out += ", ";
    }
    AppendLf(out, mean[i]);
    out += ", ";
    AppendLf(out, i < stdev.size() ? stdev[i] : MISSING_VALUE);
    out += '\n';
  }
}

std::string FormatRows(std::string_view header, const std::vector<double>& mean,
                       const std::vector<double>& stdev, const std::vector<std::string>* labels) {
  std::string out;
  AppendRows(out, header, mean, stdev, labels);
  return out;
}

constexpr std::string_view kStepHeader = "Count,Date,G,G_stdev\n--,--,W m-2,W m-2\n";

}  // namespace

std::string OutputFilePath(const RunSettings& settings, std::string_view suffix) {
  std::string path;
  path.reserve(settings.outputDir.size() + 1 + settings.fileTitle.size() + suffix.size());
  path += AsCString(settings.outputDir);
  path += platform::kPathSeparator;
  path += AsCString(settings.fileTitle);
  path += suffix;
  return path;
}

std::string FormatStepFile(const ForcingSeries& forcing, const ResultSeries& results) {
  std::string out;
  AppendStepRows(out, forcing, results, 0, SIZE_MAX);
  return out;
}

void AppendStepRows(std::string& out, const ForcingSeries& forcing, const ResultSeries& results,
                    size_t from, size_t to) {
  AppendRows(out, kStepHeader, results.stepMean, results.stepStdev, &forcing.timeLabels, from, to);
}

std::string FormatDailyFile(const ResultSeries& results) {
  return FormatRows(kMeanHeader, results.dailyMean, results.dailyStdev, nullptr);
}

std::string FormatAnnualFile(const ResultSeries& results) {
  return FormatRows(kMeanHeader, results.annualMean, results.annualStdev, nullptr);
}

bool WriteResultFiles(const RunSettings& settings, const ForcingSeries& forcing,
                      const ResultSeries& results) {
  struct OutputFile {
    std::string_view suffix;
    std::function<std::string()> format;
  };
  const OutputFile files[] = {
      {kStepFileSuffix, [&] { return FormatStepFile(forcing, results); }},
      {kDailyFileSuffix, [&] { return FormatDailyFile(results); }},
      {kAnnualFileSuffix, [&] { return FormatAnnualFile(results); }},
  };
  for (const OutputFile& file : files) {
    std::string text = file.format();
    if (platform::kLineEnd != "\n") text = platform::ToPlatformLineEnds(text);
    platform::IoStatus status =
        platform::WriteWholeFile(OutputFilePath(settings, file.suffix), text);
    if (status.ok()) continue;
    ReportResultFileFailure(status);
    return false;
  }
  return true;
}

void ReportResultFileFailure(const platform::IoStatus& status) {
  if (status.code == platform::IoStatus::Code::kOpenFailed ||
      status.code == platform::IoStatus::Code::kNotRegularFile) {
    AfxMessageBox("Output file could not opened.\n");
  } else {
    AfxMessageBox(status.Describe());
  }
}

}  // namespace qsf
