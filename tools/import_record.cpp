/*
 * Writes the JSON record of an import and finds such a record again beside a run's input.
 * FormatImportRecord sends every key through one JsonWriter in a fixed order. The reading side
 * does not parse JSON: it searches for the exact text the writer produces, so the spacing after a
 * colon, the "program" value and the place of "utc_offset" after it must change on both sides
 * together.
 */
#include "tools/import_record.h"

#include <string_view>

#include "platform/files.h"
#include "tools/sha256.h"

namespace qsf {

std::string FormatImportRecord(const ImportRecord& r) {
  const import::Options& o = r.options;
  const import::Summary& s = r.summary;
  std::string out;
  JsonWriter w(out);
  // Options that were not given keep their key with a null, so every record has the same set of
  // keys.
  auto textOrNull = [&](std::string_view key, const std::string& value) {
    w.Key(key);
    if (value.empty()) {
      w.Literal("null");
    } else {
      w.String(value);
    }
  };
  auto file = [&](std::string_view key, const std::optional<FileRecord>& f) {
    w.Key(key);
    if (f) {
      WriteFileRecord(w, *f);
    } else {
      w.Literal("null");
    }
  };
  w.Open('{');
  WriteProgramKeys(w, "qsf-import", r.version, r.commandLine);
  w.Key("time");
  w.String(r.time);
  w.Key("layout");
  const import::LayoutInfo* layout = import::FindLayout(s.layout);
  w.String(layout ? layout->option : "");
  w.Key("layout_title");
  w.String(import::LayoutName(s.layout));
  // A plain FileRecord converts to an engaged optional here, so source and output always appear as
  // objects, while the two settings files may be null.
  file("source", r.source);
  file("output", r.output);
  file("settings", r.settings);
  file("settings_from", r.settingsFrom);
  w.Key("options");
  w.Open('{');
  w.Key("flux");
  w.String(s.fluxColumn);
  textOrNull("g", s.gColumn);
  w.Key("separator");
  w.String(std::string(1, o.separator));
  textOrNull("time", o.timeColumn);
  textOrNull("time_format", o.timeFormat);
  textOrNull("start", o.start);
  w.Key("step");
  w.Integer(o.stepMinutes);
  w.Key("stamps_mark");
  w.String(o.stampsMarkStart ? "start" : "end");
  w.Key("header_lines");
  w.Integer(o.headerLines);
  w.Key("units_row");
  w.Integer(o.unitsRow);
  w.Key("unit_ok");
  w.Literal(o.unitOk ? "true" : "false");
  w.Key("step_out");
  w.Integer(o.stepOut);
  w.Key("min_coverage");
  w.Number(o.minCoverage);
  textOrNull("year_start", o.yearStart);
  w.Key("missing");
  w.Open('[');
  for (const std::string& m : o.missing) w.String(m);
  w.Close(']');
  w.Close('}');
  w.Key("time_rule");
  // Puts the time handling into one sentence. With 15-minute rows and 48 steps a day, 15 * 48 =
  // 720 is not 1440, so "averaged to 30 min" (1440 / 48) is added; with 30-minute rows the product
  // is 1440 and nothing is. std::max keeps a count of 0 from dividing by zero.
  w.String(std::string("labels are step ends") +
           (o.stampsMarkStart ? ", the source's stamps marked starts and were moved by one step"
                              : ", as the source's stamps are") +
           "; rows placed by their stamps" +
           (o.start.empty() ? "" : " (counted from --start at --step)") + "; " +
           std::to_string(s.sourceStepMinutes) + "-minute rows" +
           (s.sourceStepMinutes * s.stepsPerDay == 1440
                ? ""
                : ", averaged to " + std::to_string(1440 / std::max(1, s.stepsPerDay)) + " min") +
           "; first day written by " + s.yearStartRule);
  w.Key("flux_unit");
  if (s.fluxUnit.empty()) {
    w.Literal("null");
  } else {
    w.String(s.fluxUnit);
  }
  w.Key("steps_per_day");
  w.Integer(s.stepsPerDay);
  w.Key("first_label");
  w.String(s.firstLabel);
  w.Key("last_label");
  w.String(s.lastLabel);
  w.Key("rows");
  w.Open('{');
  w.Key("read");
  w.Integer(s.rowsRead);
  w.Key("written");
  w.Integer(s.stepsWritten);
  w.Key("inserted");
  w.Integer(s.rowsInserted);
  w.Key("padded_before");
  w.Integer(s.padStart);
  w.Key("padded_after");
  w.Integer(s.padEnd);
  w.Key("averaged");
  w.Integer(s.stepsAveraged);
  w.Key("averaged_left_missing");
  w.Integer(s.averagedShort);
  w.Key("left_out");
  w.Integer(s.rowsLeftOut);
  w.Close('}');
  textOrNull("utc_offset", r.utcOffset);
  textOrNull("utc_offset_from", r.utcOffsetFrom);
  w.Close('}');
  out += '\n';
  return out;
}

// Only a dot inside the name counts as an extension. "in/site.csv" gives "in/site.import.json",
// "a.b/site" gives "a.b/site.import.json", and a name that starts with its only dot is kept whole.
std::string ImportRecordPathFor(const std::string& inputPath) {
  const size_t slash = inputPath.find_last_of("/\\");
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = inputPath.rfind('.');
  const size_t end = dot == std::string::npos || dot <= nameAt ? inputPath.size() : dot;
  return inputPath.substr(0, end) + ".import.json";
}

// `utcOffset` must not be null, and it is cleared first so that no earlier value survives a failed
// search. A record without a usable offset is still returned, with the offset left empty.
std::optional<FileRecord> FindImportRecord(const std::string& inputPath, std::string* utcOffset) {
  utcOffset->clear();
  if (inputPath.empty()) return std::nullopt;
  const std::string path = ImportRecordPathFor(inputPath);
  std::string json;
  if (!platform::Files().ReadWholeFile(path, &json).ok()) return std::nullopt;
  if (json.find("\"program\": \"qsf-import\"") == std::string::npos) return std::nullopt;
  *utcOffset = UtcOffsetOfImportRecord(json);
  return FileRecord{path, AbsolutePathOf(path), json.size(), Sha256Hex(json)};
}

std::string UtcOffsetOfImportRecord(std::string_view json) {
  // The key text includes the value's opening quote, so neither a null offset nor
  // "utc_offset_from" matches.
  static constexpr std::string_view kKey = "\"utc_offset\": \"";
  const size_t at = json.find(kKey);
  // The program line has to come before the offset. Quotes inside written strings are escaped, so
  // a command-line argument that holds the same words can't match either search.
  if (at == std::string_view::npos ||
      json.substr(0, at).find("\"program\": \"qsf-import\"") == std::string_view::npos) {
    return {};
  }
  const size_t begin = at + kKey.size(), end = json.find('"', begin);
  if (end == std::string_view::npos) return {};
  std::string offset;
  return import::ParseUtcOffset(json.substr(begin, end - begin), &offset) ? offset : "";
}

}  // namespace qsf
