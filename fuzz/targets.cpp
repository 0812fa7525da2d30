#include "fuzz/targets.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/qsf.h"
#include "files/forcing_file.h"
#include "files/number_text.h"
#include "files/parameter_file.h"
#include "files/result_files.h"
#include "files/settings_file.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/memory_platform.h"
#include "platform/platform.h"

namespace qsf::fuzz {
namespace {

// The file's lines as the format defines them, cut here independently of
// the readers' own line code: LF ends a line, a CR just before it belongs
// to the line end, a UTF-8 byte-order mark at the start is not text.
std::vector<std::string_view> Lines(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(bytes);
      break;
    }
    std::string_view line = bytes.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

// Every reader sees a line up to its first NUL byte.
std::string_view CutAtNul(std::string_view line) {
  const size_t nul = line.find('\0');
  return nul == std::string_view::npos ? line : line.substr(0, nul);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text[0]);
    if (c != 0x20 && c != 0x09 && c != 0x81 && c != 0x40) break;
    text.remove_prefix(1);
  }
  return text;
}

// The C library's own atof, the process being in the "C" locale.
double LibcAtof(std::string_view text) {
  std::string copy(text.substr(0, text.find('\0')));
  return std::strtod(copy.c_str(), nullptr);
}

bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Equal, not-a-numbers included (by bits: both sides come from one parse).
bool SameSettings(const RunSettings& a, const RunSettings& b) {
  for (int i = 0; i < kClassCount; ++i) {
    if (!SameBits(a.fraction[i], b.fraction[i])) return false;
  }
  return a.inputPath == b.inputPath && a.parameterPath == b.parameterPath &&
         a.outputDir == b.outputDir && a.fileTitle == b.fileTitle &&
         a.detailedVegetation == b.detailedVegetation && a.bootstrapCount == b.bootstrapCount &&
         a.runPerDayChoice == b.runPerDayChoice;
}

// Members a settings file never names.
RunSettings WithPaths() {
  RunSettings s;
  s.inputPath = "in/site.csv";
  s.outputDir = "out";
  s.fileTitle = "site";
  return s;
}

// A RunSettings unlike any a file can hold, in every member, so that a load
// that sets nothing shows.
RunSettings Sentinels() {
  RunSettings s = WithPaths();
  s.parameterPath = "<not loaded>";
  s.fraction.fill(-12345.678);
  s.detailedVegetation = s.bootstrapCount = s.runPerDayChoice = -424242;
  return s;
}

// `loaded` is what a load of the settings file of `saved` gave. Precision
// of the format: the parameter path as SavedPathReadsAs says; a fraction
// that is a number comes back as its six-decimal text reads (at most
// 5e-7 away, plus the rounding of that text to a double); infinities and
// not-a-number come back as such; integers exactly.
void CheckLoadsBack(const RunSettings& saved, const RunSettings& loaded) {
  QSF_FUZZ_CHECK(loaded.parameterPath == SavedPathReadsAs(saved.parameterPath));
  for (int i = 0; i < kClassCount; ++i) {
    const double x = saved.fraction[i];
    const double y = loaded.fraction[i];
    if (std::isnan(x)) {
      QSF_FUZZ_CHECK(std::isnan(y));
      continue;
    }
    char text[400];
    std::snprintf(text, sizeof text, "%.6f", x);
    QSF_FUZZ_CHECK(FormatLf(x) == text);
    if (std::isinf(x)) {
      QSF_FUZZ_CHECK(y == x);
      continue;
    }
    QSF_FUZZ_CHECK(SameBits(y, std::strtod(text, nullptr)));
    QSF_FUZZ_CHECK(std::fabs(y - x) <= 5e-7 + std::fabs(x) * 0x1p-52);
  }
  QSF_FUZZ_CHECK(loaded.detailedVegetation == saved.detailedVegetation);
  QSF_FUZZ_CHECK(loaded.bootstrapCount == saved.bootstrapCount);
  QSF_FUZZ_CHECK(loaded.runPerDayChoice == saved.runPerDayChoice);
}

}  // namespace

std::string SavedPathReadsAs(std::string_view path) {
  path = path.substr(0, path.find_first_of(std::string_view("\0\n", 2)));
  if (path.ends_with('\r')) path.remove_suffix(1);
  return std::string(path);
}

int FuzzForcingReader(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ForcingSeries series;
  ParseForcingFile(bytes, series);

  // The model: line 2's commas give fieldLimit; every later line that is
  // not empty once trimmed is one row, its label the text before the first
  // comma, its value (with fieldLimit ≥ 1) the second field, the first
  // again in a one-field row, or missing when nothing follows the comma.
  const std::vector<std::string_view> lines = Lines(bytes);
  size_t fieldLimit = 0;
  if (lines.size() >= 2) {
    for (char c : CutAtNul(lines[1])) fieldLimit += c == ',';
  }
  size_t row = 0;
  for (size_t n = 2; n < lines.size(); ++n) {
    const std::string_view line = Trim(CutAtNul(lines[n]));
    if (line.empty()) continue;
    QSF_FUZZ_CHECK(row < series.timeLabels.size());
    const size_t comma = line.find(',');
    QSF_FUZZ_CHECK(series.timeLabels[row] == line.substr(0, comma));
    if (fieldLimit >= 1) {
      QSF_FUZZ_CHECK(row < series.flux.size());
      std::string_view field = line;
      if (comma != std::string_view::npos) {
        const std::string_view rest = Trim(line.substr(comma + 1));
        field = rest.substr(0, rest.find(','));
      }
      // Nothing after the comma: missing, so labels and values stay in step.
      const bool missing = field == "#N/A" || (comma != std::string_view::npos &&
                                               Trim(line.substr(comma + 1)).empty());
      const double expected = missing ? MISSING_VALUE : LibcAtof(field);
      QSF_FUZZ_CHECK(SameBits(series.flux[row], expected));
    }
    ++row;
  }
  QSF_FUZZ_CHECK(series.timeLabels.size() == row);
  QSF_FUZZ_CHECK(series.flux.size() == (fieldLimit >= 1 ? row : 0));

  // Through the platform, as a run reads it.
  MemoryPlatform platform;
  platform.files["in.csv"] = std::string(bytes);
  ForcingSeries read;
  QSF_FUZZ_CHECK(ReadForcingFile("in.csv", read));
  QSF_FUZZ_CHECK(read.timeLabels == series.timeLabels);
  QSF_FUZZ_CHECK(read.flux.size() == series.flux.size());
  for (size_t i = 0; i < series.flux.size(); ++i) {
    QSF_FUZZ_CHECK(SameBits(read.flux[i], series.flux[i]));
  }
  QSF_FUZZ_CHECK(platform.standardOutput.empty() && platform.messages.empty());

  // The rows go out again one per line whatever the labels hold.
  ResultSeries results;
  results.stepMean = series.flux;
  results.stepStdev = series.flux;
  const std::string out = FormatStepFile(series, results);
  size_t ends = 0;
  for (char c : out) ends += c == '\n';
  QSF_FUZZ_CHECK(ends == 2 + series.flux.size());
  return 0;
}

int FuzzParameterReader(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MemoryPlatform platform;
  ParameterLibrary library;
  library.list(LandCoverClass::WATER).push_back({9, 9, 9});  // must go
  const bool ok = ParseParameterFile(bytes, library);

  size_t sets = 0;
  for (const auto& list : library.lists) {
    sets += list.size();
    for (const CoefficientSet& set : list) {
      // Stream extraction never yields an infinity or a not-a-number.
      QSF_FUZZ_CHECK(std::isfinite(set.a1) && std::isfinite(set.a2) && std::isfinite(set.a3));
    }
  }
  const std::vector<std::string_view> lines = Lines(bytes);
  QSF_FUZZ_CHECK(sets <= lines.size());
  if (ok) {
    QSF_FUZZ_CHECK(platform.messages.empty());
  } else {
    QSF_FUZZ_CHECK(platform.messages.size() == 1);
    int line = 0, count = 0;
    char tail = 0;
    QSF_FUZZ_CHECK(std::sscanf(platform.messages[0].c_str(),
                               "In consistent parameter num. [line : %d;  Num : %d%c", &line,
                               &count, &tail) == 3);
    QSF_FUZZ_CHECK(tail == ']');
    QSF_FUZZ_CHECK(line >= 1 && static_cast<size_t>(line) <= lines.size());
    QSF_FUZZ_CHECK(count != 3 && count >= 0);
  }
  QSF_FUZZ_CHECK(platform.standardOutput.empty());

  platform.files["site.prm.txt"] = std::string(bytes);
  ParameterLibrary read;
  read.list(LandCoverClass::VEG).push_back({1, 2, 3});
  QSF_FUZZ_CHECK(ReadParameterFile("site.prm.txt", read) == ok);
  QSF_FUZZ_CHECK(read == library);
  return 0;
}

int FuzzSettingsLoader(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  RunSettings applied = WithPaths();
  ApplySettingsText(bytes, applied);
  QSF_FUZZ_CHECK(applied.inputPath == "in/site.csv" && applied.outputDir == "out" &&
                 applied.fileTitle == "site");
  QSF_FUZZ_CHECK(applied.parameterPath.find('\n') == std::string::npos);
  QSF_FUZZ_CHECK(applied.parameterPath.find('\0') == std::string::npos);

  // The file path reads the same as the bytes, line for line.
  MemoryPlatform platform;
  platform.files["in.set.txt"] = std::string(bytes);
  RunSettings loaded = WithPaths();
  QSF_FUZZ_CHECK(LoadSettingsFile("in.set.txt", loaded));
  QSF_FUZZ_CHECK(platform.messages.empty());
  QSF_FUZZ_CHECK(SameSettings(applied, loaded));

  // Whatever was loaded, saved, loads back at the format's precision.
  RunSettings again = Sentinels();
  ApplySettingsText(FormatSettings(applied), again);
  CheckLoadsBack(applied, again);
  return 0;
}

int FuzzSettingsRoundTrip(const std::uint8_t* data, std::size_t size) {
  // Fixed-size fields first, zero past the end of short inputs.
  size_t at = 0;
  auto take = [&](void* out, size_t n) {
    std::memset(out, 0, n);
    const size_t k = std::min(n, size - std::min(size, at));
    if (k > 0) std::memcpy(out, data + at, k);
    at += n;
  };
  RunSettings saved = WithPaths();
  for (double& f : saved.fraction) take(&f, sizeof f);
  take(&saved.detailedVegetation, sizeof(int));
  take(&saved.bootstrapCount, sizeof(int));
  take(&saved.runPerDayChoice, sizeof(int));
  if (at < size) saved.parameterPath.assign(reinterpret_cast<const char*>(data) + at, size - at);

  MemoryPlatform platform;
  QSF_FUZZ_CHECK(SaveSettingsFile("site.set.txt", saved));
  QSF_FUZZ_CHECK(platform.messages.empty());
  const std::string& file = platform.files["site.set.txt"];
  QSF_FUZZ_CHECK(file == platform::ToPlatformLineEnds(FormatSettings(saved)));
  // Always every line, whatever the path holds.
  size_t ends = 0;
  for (char c : file) ends += c == '\n';
  QSF_FUZZ_CHECK(ends == kSettingsLineCount);

  RunSettings loaded = Sentinels();
  QSF_FUZZ_CHECK(LoadSettingsFile("site.set.txt", loaded));
  QSF_FUZZ_CHECK(platform.messages.empty());
  CheckLoadsBack(saved, loaded);
  QSF_FUZZ_CHECK(loaded.inputPath == saved.inputPath && loaded.outputDir == saved.outputDir &&
                 loaded.fileTitle == saved.fileTitle);
  return 0;
}

// The number text's fast paths against the C library: the first eight
// bytes as a double, formatted ("%lf", the exact path below 1e9 included);
// the bytes as a field, read (from_chars for plain decimals, else strtod).
int FuzzNumberText(const std::uint8_t* data, std::size_t size) {
  if (size >= sizeof(double)) {
    double x;
    std::memcpy(&x, data, sizeof x);
    if (!std::isnan(x)) {
      char expected[400];
      std::snprintf(expected, sizeof expected, "%lf", x);
      QSF_FUZZ_CHECK(FormatLf(x) == expected);
      std::string exact;
      QSF_FUZZ_CHECK(AppendLfExact(exact, x) == (std::fabs(x) < 1e9));
      QSF_FUZZ_CHECK(exact.empty() || exact == expected);
    }
  }
  const std::string_view field(reinterpret_cast<const char*>(data), size);
  const double read = Atof(field);
  const double libc = LibcAtof(field);
  QSF_FUZZ_CHECK(SameBits(read, libc) || (std::isnan(read) && std::isnan(libc)));
  return 0;
}

}  // namespace qsf::fuzz
