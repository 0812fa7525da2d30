#include "files/result_files.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <functional>

#include "files/number_text.h"
#include "platform/afx.h"
#include "platform/platform.h"

namespace qsf {
namespace {

// "%s" stops at the first NUL byte.
std::string_view AsCString(std::string_view text) { return text.substr(0, text.find('\0')); }

// Typical rows (a row number, two values of the files' sizes, the
// separators) take this; reserve for those, and the buffer grows in the
// rare case.
constexpr size_t kTypicalRow = 48;

constexpr std::string_view kMeanHeader = "Count,G,G_stdev\n--,W m-2,W m-2\n";

// A string written through a pointer: room is made a chunk at a time
// (std::string fills what it adds, so small chunks keep that fill in the
// cache), and the string ends where the writing stopped. The writer keeps
// its place and the room's end in locals (stores through a char pointer
// would make the compiler reload members after each).
class TextSink {
 public:
  explicit TextSink(std::string& out) : out_(out), at_(out.data() + out.size()) {}
  ~TextSink() { out_.resize(static_cast<size_t>(at_ - out_.data())); }
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  char* at() const { return at_; }
  // Room for `n` bytes at `at`, up to `end`: the text so far may move, and
  // `at` and `end` with it.
  void Room(char*& at, char*& end, size_t n) {
    if (static_cast<size_t>(end - at) < n) Grow(at, end, n);
  }
  void Done(char* at) { at_ = at; }

 private:
  static constexpr size_t kChunk = 8192;
  void Grow(char*& at, char*& end, size_t n) {
    at_ = at;  // what the string keeps if growing fails
    // A chunk, but within the capacity reserved unless `n` needs more.
    const auto used = static_cast<size_t>(at - out_.data());
    out_.resize(std::max(used + n, std::min(used + kChunk, out_.capacity())));
    at = out_.data() + used;
    end = out_.data() + out_.size();
  }

  std::string& out_;
  char* at_;
};

// The row number as text, counted up in place: a copy per row, and a
// carry one row in ten.
class RowNumber {
 public:
  static constexpr size_t kRoom = sizeof(char[24]);
  explicit RowNumber(size_t first) {
    size_ = static_cast<size_t>(std::to_chars(text_, text_ + sizeof text_, first).ptr - text_);
  }
  // Stores kRoom bytes at `at`; the number's end.
  char* Put(char* at) const {
    std::memcpy(at, text_, sizeof text_);
    return at + size_;
  }
  void Next() {
    size_t i = size_;
    while (i > 0 && text_[i - 1] == '9') text_[--i] = '0';
    if (i > 0) {
      ++text_[i - 1];
    } else {  // 9..9 became 10..0
      text_[size_++] = '0';
      text_[0] = '1';
    }
  }

 private:
  char text_[kRoom] = {};  // 20 digits at most, then zeros
  size_t size_ = 0;
};

// Copies `text` up to its first NUL ("%s" stops there), eight bytes at a
// time while none of them is NUL.
char* PutCString(char* at, std::string_view text) {
  const char* from = text.data();
  const size_t n = text.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, from + i, 8);
    if (((word - 0x0101010101010101u) & ~word & 0x8080808080808080u) != 0) break;
    std::memcpy(at + i, &word, 8);
  }
  for (; i < n && from[i] != '\0'; ++i) at[i] = from[i];
  return at + i;
}

char* PutSeparator(char* at) {
  std::memcpy(at, ", ", 2);
  return at + 2;
}

// What a row stores besides its label: the row number's copy, the
// separators and two values on the exact path.
constexpr size_t kRowRoom = RowNumber::kRoom + 2 + 2 + kLfExactRoom + 2 + kLfExactRoom + 1;

// One "%lf" field at `at` inside a row that has kRowRoom bytes from its
// start; a value off the exact path makes room for the longest text.
[[gnu::noinline]] char* PutLongValue(TextSink& sink, char*& end, char* at, double value) {
  sink.Room(at, end, kLfRoom + kRowRoom);
  return PutLf(at, value);
}

// Either way a tail call: the common path saves no registers.
char* PutValue(TextSink& sink, char*& end, char* at, double value) {
  if (!LfExactTakes(value)) return PutLongValue(sink, end, at, value);
  return PutLfExact(at, value);
}

// The step file's rows have labels, the daily and annual files' none.
struct NoLabels {
  static size_t size() { return 0; }
  std::string_view operator[](size_t) const { return {}; }
};

// The rows "N, [LABEL, ]G, G_stdev" below `header`; with `labels`, each row
// has its step's label. One loop for the three result files.
// Rows [from, to) only, appended to `out`; the header comes with row 1.
template <class Labels>
void AppendRows(std::string& out, std::string_view header, const std::vector<double>& mean,
                const std::vector<double>& stdev, const Labels& labels, size_t from = 0,
                size_t to = SIZE_MAX) {
  constexpr bool kLabelled = !std::is_same_v<Labels, NoLabels>;
  to = std::min(to, mean.size());
  from = std::min(from, to);
  if (from == 0) out += header;
  out.reserve(out.size() + (to - from) * (kTypicalRow + (kLabelled ? 20 : 0)));
  RowNumber number(from + 1);
  TextSink sink(out);
  char* at = sink.at();
  char* end = at;
  const double* means = mean.data();
  const double* stdevs = stdev.data();
  const size_t stdevCount = stdev.size();
  const size_t labelCount = labels.size();
  for (size_t i = from; i < to; ++i, number.Next()) {
    std::string_view label;
    // A result row without a forcing row (the lists are meant to match)
    // gets an empty label rather than a read past the end.
    if (kLabelled && i < labelCount) label = labels[i];
    sink.Room(at, end, kRowRoom + label.size());
    at = PutSeparator(number.Put(at));
    if (kLabelled) at = PutSeparator(PutCString(at, label));
    at = PutSeparator(PutValue(sink, end, at, means[i]));
    at = PutValue(sink, end, at, i < stdevCount ? stdevs[i] : MISSING_VALUE);
    *at++ = '\n';
  }
  sink.Done(at);
}

std::string FormatRows(std::string_view header, const std::vector<double>& mean,
                       const std::vector<double>& stdev) {
  std::string out;
  AppendRows(out, header, mean, stdev, NoLabels{});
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
  AppendRows(out, kStepHeader, results.stepMean, results.stepStdev, forcing.timeLabels, from, to);
}

std::string FormatDailyFile(const ResultSeries& results) {
  return FormatRows(kMeanHeader, results.dailyMean, results.dailyStdev);
}

std::string FormatAnnualFile(const ResultSeries& results) {
  return FormatRows(kMeanHeader, results.annualMean, results.annualStdev);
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
