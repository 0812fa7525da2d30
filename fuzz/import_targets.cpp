// Fuzz targets of the importer, its time-stamp readers and the checks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/qsf.h"
#include "files/forcing_file.h"
#include "files/input_checks.h"
#include "files/parameter_file.h"
#include "files/time_label.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/targets.h"
#include "import/import.h"

namespace qsf::fuzz {
namespace {

// Cuts at each line feed and leaves the feed out. A feed at the very end opens no further line, so
// "a\nb\n" gives two lines, as does "a\nb"; an empty line in the middle is kept. The views point
// into the caller's text, which must outlive them.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The options the first byte picks: every layout, with and without G, a
// separator, a time format, start and step; from 192 on, each of these
// with every layout of kLayouts.
import::Options OptionsFrom(unsigned char choice){import::Options o;
// The remainder picks the case, so bytes 12 apart share one and their other bits are free to vary
// a setting inside it. What a case leaves alone keeps the default of import::Options.
switch (choice % 12) {
  case 0:
    break;  // told from the file
  case 1:
    o.g = "auto";
    break;
  case 2:
    o.layout = import::Layout::kToa5;
    o.flux = "Rn";
    break;
  case 3:
    o.layout = import::Layout::kDelimited;
    o.timeColumn = "Date";
    o.flux = "Q";
    break;
  case 4:
    o.layout = import::Layout::kDelimited;
    o.separator = ';';
    o.start = "2010/07/01 00:30";
    // Bytes 4 and 16 have bit 3 clear and give 30 minutes; 28 and 40 have it set and give 60.
    o.stepMinutes = choice & 8 ? 60 : 30;
    o.flux = "Q";
    break;
  case 5:
    o.timeColumn = "T";
    o.timeFormat = "%d.%m.%Y %H:%M";
    o.flux = "Q";
    o.stampsMarkStart = true;
    break;
  case 6:
    o.missing = {"-999", "NA", ""};
    o.flux = "NETRAD";
    break;
  case 7:
    o.layout = import::Layout::kDelimited;
    o.timeColumn = "Date";
    o.flux = "Q";
    o.headerLines = 2;
    o.separator = '\t';
    break;
  case 8:  // a five-column date
    o.separator = ';';
    o.timeColumn = "year,month,day,hour,minute";
    o.timeFormat = "%Y,%m,%d,%H,%M";
    o.flux = "NETRAD";
    o.g = "G";
    break;
  case 9:  // a logger's short steps, averaged
    o.layout = import::Layout::kToa5;
    o.flux = "Rn";
    // The two bits are independent: byte 21 averages to 60 minutes with full coverage, 33 sets
    // only the half coverage, and 57 sets both.
    o.stepOut = choice & 16 ? 60 : 0;
    o.minCoverage = choice & 32 ? 0.5 : 1;
    break;
  case 10:  // day of the year and HHMM, a units row
    o.timeColumn = "Year,Day,HHMM";
    o.timeFormat = "%Y,%j,%H%M";
    o.flux = "Rn";
    o.unitsRow = 2;
    o.unitOk = choice & 16;
    break;
  case 11:
    o.g = "auto";
    o.yearStart = "2010/06/30";
    o.stampsMarkStart = choice & 16;
    break;
}
// The top quarter of the byte puts every layout of the table on each case.
static_assert(12 * std::size(import::kLayouts) <= 64,
              "every case with every layout no longer fits in the top quarter of byte 0");
// This must follow the switch, since it replaces the layout a case has set. The quotient runs from
// 16 (byte 192) to 21 (byte 252), with 16 to 20 each holding all twelve cases; five quotients in a
// row reach every index of a table of up to five layouts, the most the assertion allows.
if (choice >= 192) o.layout = import::kLayouts[(choice / 12) % std::size(import::kLayouts)].layout;
return o;
}  // namespace

}  // namespace qsf::fuzz

// Searches by calling OptionsFrom itself, so the answer follows any change made there. The index
// must be below the size of kLayouts, as it is used unchecked.
int ImporterChoiceOf(std::size_t layoutIndex) {
  // Case 0 sets nothing but the layout the top quarter puts on it.
  for (int choice = 192; choice < 256; choice += 12) {
    // 192 is a multiple of 12, so every step of the loop lands on case 0; the test keeps that true
    // if the loop's start is ever moved.
    if (choice % 12 == 0 && OptionsFrom(static_cast<unsigned char>(choice)).layout ==
                                import::kLayouts[layoutIndex].layout) {
      return choice;
    }
  }
  return -1;
}

int FuzzImporter(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const import::Options options = OptionsFrom(data[0]);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Filled beforehand so that a failed conversion that leaves the output untouched is caught by
  // the check for an empty one.
  std::string out = "stale";
  import::Summary s;
  import::Error e;
  if (!import::Convert(bytes, options, &out, &s, &e)) {
    QSF_FUZZ_CHECK(out.empty());
    QSF_FUZZ_CHECK(!e.text.empty());
    return 0;
  }
  // A grid of whole days at 24 or 48 steps, each label one step after the
  // one before, every value #N/A or a number the run reads in full.
  QSF_FUZZ_CHECK(s.stepsPerDay == 24 || s.stepsPerDay == 48);
  QSF_FUZZ_CHECK(s.stepsWritten > 0 && s.stepsWritten % s.stepsPerDay == 0);
  // Each row one step unless rows are averaged; rows before the first day
  // written are left out.
  if (s.sourceStepMinutes * s.stepsPerDay == 1440) {
    // One row makes one step here, so the count must match exactly: 40 rows with 2 inserted and 6
    // of padding make 48.
    QSF_FUZZ_CHECK(s.stepsWritten ==
                   s.rowsRead - s.rowsLeftOut + s.rowsInserted + s.padStart + s.padEnd);
  } else {
    // Averaging only goes from finer to coarser steps. Several rows then share one step, so the
    // row count no longer fixes the number of steps and only a lower bound is checked.
    QSF_FUZZ_CHECK(s.sourceStepMinutes < 1440 / s.stepsPerDay);
    QSF_FUZZ_CHECK(s.stepsWritten >= s.rowsInserted + s.padStart + s.padEnd + s.stepsAveraged);
  }
  const std::vector<std::string_view> lines = SplitLines(out);
  // The 2 stands for the header lines, which the loop below skips as well.
  QSF_FUZZ_CHECK(static_cast<std::int64_t>(lines.size()) == 2 + s.stepsWritten);
  std::int64_t previous = 0;
  const std::int64_t step = 1440 / s.stepsPerDay;
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    std::int64_t t = 0;
    QSF_FUZZ_CHECK(line.size() > 16 && ParseTimeLabel(line.substr(0, 16), &t));
    // Reading the label is not enough: it must also be spelled exactly as FormatTimeLabel writes
    // it.
    QSF_FUZZ_CHECK(FormatTimeLabel(t) == line.substr(0, 16));
    if (i == 2) {
      // Labels mark the end of a step, so the first is 00:30 at 48 steps a day. Adding 1440 before
      // the second remainder is for negative minutes: -1410 becomes 30.
      QSF_FUZZ_CHECK(((t % 1440) + 1440) % 1440 == step);
    } else {
      QSF_FUZZ_CHECK(t - previous == step);
    }
    previous = t;
    std::string_view rest = line.substr(16);
    // Each round takes one comma and the field after it, so the loop ends even when a field is
    // empty.
    while (!rest.empty()) {
      QSF_FUZZ_CHECK(rest.front() == ',');
      rest.remove_prefix(1);
      const std::string_view field = rest.substr(0, rest.find(','));
      QSF_FUZZ_CHECK(field == "#N/A" || checks::IsWhollyNumber(field));
      // The length 5 is passed because the set holds a NUL, at which a plain C string would end.
      QSF_FUZZ_CHECK(field.find_first_of(" \t\r\"\0", 0, 5) == std::string_view::npos);
      rest.remove_prefix(field.size());
    }
  }
  // With a first label one step after midnight and even spacing, a last label at midnight closes
  // the final day.
  QSF_FUZZ_CHECK(((previous % 1440) + 1440) % 1440 == 0);
  ForcingSeries series;
  ParseForcingFile(out, series);
  // The reader a run uses must find one value for every step written.
  QSF_FUZZ_CHECK(static_cast<std::int64_t>(series.flux.size()) == s.stepsWritten);
  return 0;
}

int FuzzTimeStamps(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t cut = bytes.find('\n');
  const std::string_view format = bytes.substr(0, cut);
  // Without a line feed the whole input is the format and the text is empty.
  const std::string_view text = cut == std::string_view::npos ? "" : bytes.substr(cut + 1);
  std::int64_t t = 0;
  // Both halves are also tried as plain labels, so one input exercises both readers.
  for (std::string_view s : {format, text}) {
    if (ParseTimeLabel(s, &t)) {
      std::int64_t back = 0;
      // Compares minutes, not spelling.
      QSF_FUZZ_CHECK(ParseTimeLabel(FormatTimeLabel(t), &back) && back == t);
    }
  }
  if (import::ParseWithFormat(text, format, &t)) {
    std::int64_t back = 0;
    QSF_FUZZ_CHECK(ParseTimeLabel(FormatTimeLabel(t), &back) && back == t);
  }
  return 0;
}

int FuzzInputChecks(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  RunSettings settings;
  settings.runPerDayChoice = data[0] & 1;
  settings.detailedVegetation = (data[0] >> 1) & 1;
  std::vector<checks::Finding> findings;
  checks::CheckForcingText("in.csv", bytes, settings.stepsPerDay(), findings);
  checks::CheckSettingsText("s.set.txt", bytes, findings);
  checks::CheckParameterText("p.prm.txt", bytes, settings, findings);
  // Starts at 1 to count a last line that has no line feed.
  std::int64_t lines = 1;
  for (char c : bytes) lines += c == '\n';
  for (const checks::Finding& f : findings) {
    QSF_FUZZ_CHECK(!f.text.empty() && !f.file.empty());
    QSF_FUZZ_CHECK(f.line >= 0 && f.line <= lines);
  }
  const std::string text = checks::FormatFindings("qsf-batch", findings);
  std::int64_t count = 0;
  for (char c : text) count += c == '\n';
  // A line feed inside a finding's text would push the count over this bound.
  QSF_FUZZ_CHECK(count <= static_cast<std::int64_t>(findings.size()));

  // A run's one pass of reader and checks gives what each gives alone.
  ForcingSeries alone, both;
  ParseForcingFile(bytes, alone);
  std::vector<checks::Finding> checked, found;
  checks::CheckForcingText("in.csv", bytes, settings.stepsPerDay(), checked);
  checks::ReadForcingText("in.csv", bytes, settings.stepsPerDay(), both, found);
  QSF_FUZZ_CHECK(both.timeLabels == alone.timeLabels && both.flux.size() == alone.flux.size());
  // Compares bits, so equal not-a-numbers pass. The sizes were matched just above, and the empty
  // case is kept from memcmp, which must not be given a null pointer.
  QSF_FUZZ_CHECK(both.flux.empty() || std::memcmp(both.flux.data(), alone.flux.data(),
                                                  both.flux.size() * sizeof(double)) == 0);
  QSF_FUZZ_CHECK(checks::FormatFindings("t", found, 1 << 30) ==
                 checks::FormatFindings("t", checked, 1 << 30));
  ParameterLibrary sets, setsBoth;
  std::string message, messageBoth;
  const bool read = ParseParameterText(bytes, sets, &message);
  // Both lists still hold the forcing findings, which would otherwise blur the comparison of the
  // parameter findings.
  checked.clear();
  found.clear();
  checks::CheckParameterText("p.prm.txt", bytes, settings, checked);
  QSF_FUZZ_CHECK(checks::ReadParameterText("p.prm.txt", bytes, settings, setsBoth, &messageBoth,
                                           found) == read);
  // The messages need to agree only when reading failed.
  QSF_FUZZ_CHECK(read || message == messageBoth);
  for (LandCoverClass c : kAllClasses) {
    QSF_FUZZ_CHECK(sets.list(c).size() == setsBoth.list(c).size());
  }
  QSF_FUZZ_CHECK(checks::FormatFindings("t", found, 1 << 30) ==
                 checks::FormatFindings("t", checked, 1 << 30));
  return 0;
}

}  // namespace qsf::fuzz
