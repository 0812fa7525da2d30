// qsf-import: a QSF input file from a flux-network, logger or other
// delimited file.
//
//   qsf-import [options] SOURCE_FILE OUTPUT_FILE
#include <charconv>
#include <functional>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "engine/qsf.h"
#include "files/settings_file.h"
#include "platform/console.h"
#include "platform/native_files.h"
#include "platform/out_of_memory.h"
#include "platform/platform.h"
#include "tools/command_line.h"
#include "tools/file_collision.h"
#include "tools/file_failure.h"
#include "tools/import_record.h"
#include "tools/provenance.h"
#include "tools/sha256.h"
#include "import/import.h"
#include "qsf_version.h"

namespace qsf {
namespace {

// Converts one delimited source file into a QSF input file. ParseArguments turns the command line
// into Options or an exit status; Main then runs import::ConvertStream between two callbacks, one
// feeding it pieces of the source and one taking the converted text. File access goes through
// ImportPlatform, which Main installs before it reads anything, so that a failed call can be named
// in the message. The output is committed first, then the settings file is written, then the
// import record, so a failure in a later one leaves the earlier ones in place.
constexpr const char* kHelpRest =
    "\n"
    "The output has the column names as header line 1, the units (W m-2) as\n"
    "line 2, then one row per time step labelled with the step's END time as\n"
    "YYYY/MM/DD HH:MM in the source file's own time zone (no zone is changed),\n"
    "#N/A for every missing or unreadable value, #N/A rows for steps absent\n"
    "from the source, and #N/A rows before the first and after the last value\n"
    "so that the series is whole days from the first step of a day. The steps\n"
    "per day (48 or 24) come from the time stamps; rows of 1, 2, 5, 10, 15 or\n"
    "20 minutes are averaged to 30-minute steps (or 60: --step-out). Rows are\n"
    "placed by their stamps, never by counting. A summary goes to standard\n"
    "error, with the span of each 365-day year the run will make. Nothing is\n"
    "written when the source is refused, and no output may be a file the\n"
    "import reads or writes.\n"
    "\n"
    "Options:\n"
    "  --flux COLUMN       driving-flux column (default: the first of NETRAD,\n"
    "                      NETRAD_1_1_1, RN, Rn in the header)\n"
    "  --g COLUMN          also carry a measured G column (for qsf-fit); 'auto':\n"
    "                      the first of G_F_MDS, G, G_1_1_1\n"
    "  --layout NAME       the source's layout (see above)\n"
    "  --sep CHAR          delimited: the separator (',' by default; 'tab', ';')\n"
    "  --header-lines N    delimited: the names line and the lines after it that\n"
    "                      are no data (units, ...): N lines in all (default 1)\n"
    "  --time COLUMN       delimited (or TOA5): the time-stamp column, or several\n"
    "                      joined by ',' (year,month,day,hour,minute)\n"
    "  --time-format FMT   its format, e.g. '%d.%m.%Y %H:%M' (%Y %y %m %d %j %H\n"
    "                      %M %S %%; %H%M also reads a logger's 30, 130, 2400);\n"
    "                      one per column joined by ',' for several (e.g.\n"
    "                      %Y,%m,%d,%H,%M); default: YYYY/MM/DD HH:MM, ISO 8601,\n"
    "                      YYYYMMDDHHMM or DD/MM/YYYY HH:MM\n"
    "  --stamps-mark start the stamps are the steps' starts (default: ends)\n"
    "  --start LABEL       delimited, without --time: the first row's step end\n"
    "  --step MINUTES      with --start: 30 or 60\n"
    "  --units-row N       delimited: header line N (the names are line 1) holds\n"
    "                      the units; the flux column's must be W m-2 (TOA5: line 3)\n"
    "  --unit-ok           take a flux column whose stated unit is another\n"
    "  --step-out MINUTES  30 or 60: the step that shorter rows are averaged to\n"
    "  --min-coverage F    an averaged step needs this share of its rows present\n"
    "                      (0 < F <= 1; default 1: all of them)\n"
    "  --year-start DATE   YYYY/MM/DD, the first day written: padding starts there\n"
    "                      and rows before it are left out (default: the date of\n"
    "                      the first label)\n"
    "  --utc-offset +HH:MM the source's time zone, for the record (the labels\n"
    "                      are not moved)\n"
    "  --provenance FILE   also write the import's record (JSON): the source's\n"
    "                      and output's SHA-256, the layout, every option, the\n"
    "                      time rule, the row counts, the UTC offset. Named\n"
    "                      OUTPUT_TITLE.import.json beside OUTPUT_FILE, a run of\n"
    "                      the output finds it\n"
    "  --missing LIST      more field texts that mean missing, comma-separated,\n"
    "                      e.g. -9999,-999,NA,NaN (empty fields always are)\n"
    "  --settings FILE     also write the twelve settings lines, RunPerDayRadio\n"
    "                      from the detected rate\n"
    "  --settings-from FILE  the other settings keys from FILE (default: the\n"
    "                      program's defaults, every fraction 0 and PRM_file\n"
    "                      empty, for the user to set)\n"
    "  --quiet             no summary\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 when the file was written, 1 when the source was refused or\n"
    "a file could not be read or written (with a message naming the file, line\n"
    "and column), 2 for a usage error or an output that is a file the import\n"
    "reads or writes.\n";

// The usage text, its list of layouts from the importer's table.
std::string HelpText() {
  // Built from the importer's own table, so a layout added there shows up in the help without a
  // change here.
  std::string layouts;
  for (const import::LayoutInfo& l : import::kLayouts) {
    // An indent of 2 and a name padded to 11 put the title at column 13, where the 13 spaces of
    // the next line also put the description. The padding count is unsigned, so option names must
    // stay within 11 characters: a longer one would wrap around to a huge count.
    layouts += "  " + std::string(l.option) + std::string(11 - l.option.size(), ' ') +
               std::string(l.title) + (l.toldFromFile ? "" : " (chosen by --time or --start)") +
               "\n" + "             " + std::string(l.what) + "\n";
  }
  return "Usage: qsf-import [options] SOURCE_FILE OUTPUT_FILE\n"
         "\n"
         "Writes OUTPUT_FILE, a QSF input file, from SOURCE_FILE in one of these\n"
         "layouts (--layout NAME; told from the file unless given):\n" +
         layouts + kHelpRest;
}

// What the command line asks for: convert goes to the converter, the rest concerns only this tool.
struct Options {
  import::Options convert;
  // An empty settingsPath, settingsFrom or provenancePath means that the option was not given.
  // ParseArguments fills source and output last, once the options have been accepted.
  std::string source, output, settingsPath, settingsFrom, provenancePath;
  std::string utcOffset;  // "+HH:MM"; empty: not given
  bool quiet = false;
};

// Returns the exit status as well as printing, so that a caller can refuse and leave in one
// statement.
int UsageError(const std::string& problem) {
  std::fprintf(stderr, "qsf-import: %s\nTry 'qsf-import --help' for more information.\n",
               problem.c_str());
  return kExitUsage;
}

// Splits at each comma and keeps empty items: "a,,b" gives "a", "" and "b", and an empty value
// gives one empty item. The caller has to drop those it does not want.
std::vector<std::string> SplitList(const std::string& value) {
  std::vector<std::string> items;
  for (size_t start = 0;;) {
    const size_t comma = value.find(',', start);
    // Without a further comma the count is npos - start, still more than what is left, and substr
    // cuts it to the end of the text.
    items.push_back(value.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

// Fills *o and returns -1 when the run may go on; a result of 0 or more is the exit status to stop
// with. Values are checked as they are met, rules between options only after the loop, so the
// order of options on the command line does not matter to them.
int ParseArguments(int argc, char** argv, Options* o) {
  std::vector<std::string> positional;
  CommandLine args(argc, argv);
  int exitStatus = -1;
  // NextOption is given only a pointer into this text, so the string has to outlive the loop.
  const std::string help = HelpText();
  while (args.NextOption(&positional, help.c_str(),
                         "qsf-import " QSF_VERSION "\n" QSF_VERSION_NOTICE, &exitStatus)) {
    const std::string& name = args.name();
    std::string value;
    // The two flags are handled before the table below because they take no value; everything
    // after them must have one.
    if (name == "--quiet" || name == "-q") {
      o->quiet = true;
      continue;
    }
    if (name == "--unit-ok") {
      o->convert.unitOk = true;
      continue;
    }
    // An option with a value has to be both in this table and in the chain of tests below. In the
    // chain alone it would be refused as unknown; in the table alone it would be accepted and do
    // nothing.
    static constexpr const char* kWithValue[] = {
        "--flux",          "--g",           "--layout",       "--sep",       "--time",
        "--time-format",   "--start",       "--step",         "--missing",   "--settings",
        "--settings-from", "--stamps-mark", "--header-lines", "--units-row", "--step-out",
        "--min-coverage",  "--year-start",  "--utc-offset",   "--provenance"};
    bool known = false;
    for (const char* k : kWithValue) known = known || name == k;
    if (!known) return UsageError("unknown option '" + args.arg() + "'");
    if (!args.TakeValue(&value)) return UsageError(name + " needs a value");
    import::Options& c = o->convert;
    if (name == "--flux") {
      c.flux = value;
    } else if (name == "--g") {
      c.g = value;
    } else if (name == "--layout") {
      if (!import::ParseLayout(value, &c.layout)) {
        return UsageError("--layout is " + import::LayoutOptionList() + ", not '" + value + "'");
      }
    } else if (name == "--sep") {
      // Names are turned into their character before the length test, so 'tab', the two characters
      // \t and 'semicolon' pass as one character. A double quote is refused although it is one.
      if (value == "tab" || value == "\\t") value = "\t";
      if (value == "semicolon") value = ";";
      if (value.size() != 1 || value == "\"") {
        return UsageError("--sep takes one character (or 'tab'), not '" + value + "'");
      }
      c.separator = value[0];
    } else if (name == "--time") {
      c.timeColumn = value;
    } else if (name == "--time-format") {
      c.timeFormat = value;
    } else if (name == "--start") {
      c.start = value;
    } else if (name == "--step") {
      // Compared as text, so "030" is refused too. The minutes stored are never 0, which lets 0
      // stand for "not given" in the check of --start against --step.
      if (value != "30" && value != "60") return UsageError("--step is 30 or 60 (minutes)");
      c.stepMinutes = value == "30" ? 30 : 60;
    } else if (name == "--missing") {
      // Repeated --missing options add up, whereas a repeated --flux or --step replaces the
      // earlier value. Empty items are dropped: "-9999,,NA" adds two texts.
      for (std::string& m : SplitList(value)) {
        if (!m.empty()) c.missing.push_back(std::move(m));
      }
    } else if (name == "--stamps-mark") {
      if (value != "start" && value != "end") return UsageError("--stamps-mark is start or end");
      c.stampsMarkStart = value == "start";
    } else if (name == "--header-lines") {
      int n = 0;
      const auto r = std::from_chars(value.data(), value.data() + value.size(), n);
      // from_chars stops at the first character it cannot use, so the end pointer must be checked
      // as well: "3x" reads as 3 but stops at the x and is refused. An empty value or one too
      // large for an int comes back as an error code.
      if (r.ec != std::errc() || r.ptr != value.data() + value.size() || n < 1 || n > 100) {
        return UsageError("--header-lines takes a whole number from 1 to 100");
      }
      c.headerLines = n;
    } else if (name == "--units-row") {
      int n = 0;
      const auto r = std::from_chars(value.data(), value.data() + value.size(), n);
      if (r.ec != std::errc() || r.ptr != value.data() + value.size() || n < 2 || n > 100) {
        return UsageError("--units-row takes a whole number from 2 to 100 (the names are line 1)");
      }
      c.unitsRow = n;
    } else if (name == "--step-out") {
      if (value != "30" && value != "60") return UsageError("--step-out is 30 or 60 (minutes)");
      c.stepOut = value == "30" ? 30 : 60;
    } else if (name == "--min-coverage") {
      double f = 0;
      const auto r = std::from_chars(value.data(), value.data() + value.size(), f);
      // Written as a negated range so that NaN is refused: from_chars reads "nan" without an
      // error, and both comparisons are then false.
      if (r.ec != std::errc() || r.ptr != value.data() + value.size() || !(f > 0 && f <= 1)) {
        return UsageError("--min-coverage takes a share F, 0 < F <= 1");
      }
      c.minCoverage = f;
    } else if (name == "--year-start") {
      std::int64_t m = 0;
      // The parse only checks the date. Its result m is dropped and the text itself is passed on.
      if (!import::ParseWithFormat(value, "%Y/%m/%d", &m)) {
        return UsageError("--year-start takes a date YYYY/MM/DD, not '" + value + "'");
      }
      c.yearStart = value;
    } else if (name == "--utc-offset") {
      if (!import::ParseUtcOffset(value, &o->utcOffset)) {
        return UsageError("--utc-offset takes an offset from UTC like +01:00 or -05:00, not '" +
                          value + "'");
      }
    } else if (name == "--provenance") {
      // An empty path means "not given" later on, so without this test an empty name would
      // silently write no record.
      if (value.empty()) return UsageError("--provenance needs a file");
      o->provenancePath = value;
    } else if (name == "--settings") {
      o->settingsPath = value;
    } else if (name == "--settings-from") {
      o->settingsFrom = value;
    }
  }
  // Has to come before the count of file names: otherwise a command line that NextOption has
  // already settled would also be told that SOURCE_FILE and OUTPUT_FILE are needed.
  if (exitStatus >= 0) return exitStatus;
  if (positional.size() != 2) {
    return UsageError(positional.size() < 2 ? "SOURCE_FILE and OUTPUT_FILE are needed"
                                            : "too many arguments");
  }
  const import::Options& c = o->convert;
  if (!c.start.empty() && !c.timeColumn.empty())
    return UsageError("--start and --time exclude each other");
  // True when exactly one of the two was given: --step 30 without --start compares false with true
  // and is refused.
  if (!c.start.empty() != (c.stepMinutes != 0)) return UsageError("--start and --step go together");
  if (!o->settingsFrom.empty() && o->settingsPath.empty()) {
    return UsageError("--settings-from goes with --settings");
  }
  o->source = positional[0];
  o->output = positional[1];
  // Nothing of this run may be written over a file it reads or writes.
  const std::string collision = FindCollision({{"SOURCE_FILE", o->source, false},
                                               {"--settings-from", o->settingsFrom, false},
                                               {"OUTPUT_FILE", o->output, true},
                                               {"--settings", o->settingsPath, true},
                                               {"--provenance", o->provenancePath, true}});
  // The text names the clash and is empty when there is none. In the list above, false marks a
  // file that is read and true one that is written. Testing here, before Main opens a file, is
  // what makes "nothing was written" true.
  if (!collision.empty()) {
    std::fprintf(stderr, "qsf-import: %s: nothing was written\n", collision.c_str());
    return kExitUsage;
  }
  return -1;
}

// The console, and the machine's files with a recorder of what failed.
class ImportPlatform : public platform::ConsoleServices, public platform::FileSystem {
 public:
  // The overrides below pass their status through this recorder, and Main takes the text of its
  // error messages from Last().
  FileFailureRecorder failures;
  // Reading in pieces leaves it alone, so the source file never replaces it.
  FileRecord lastRead;  // the last file read whole, with its digest
  platform::IoStatus ReadWholeFile(const std::string& path, std::string* contents) override {
    // Calls the native file system directly: once this object is installed, platform::Files()
    // leads back here and the call would never end. A failed read leaves lastRead as it was.
    const platform::IoStatus status = platform::NativeFileSystem().ReadWholeFile(path, contents);
    if (status.ok())
      lastRead = {path, AbsolutePathOf(path), contents->size(), Sha256Hex(*contents)};
    return failures.NoteRead(status);
  }
  platform::IoStatus OpenForWriting(const std::string& path,
                                    std::unique_ptr<platform::WritableFile>* file) override {
    return failures.NoteCreate(platform::NativeFileSystem().OpenForWriting(path, file), file);
  }
  platform::IoStatus ReadFileInPieces(const std::string& path,
                                      const std::function<bool(std::string_view)>& take) override {
    // No digest is made here; Main's read callback hashes the pieces itself as they pass.
    return failures.NoteRead(platform::NativeFileSystem().ReadFileInPieces(path, take));
  }
};

// Takes a size and digest already worked out from the bytes in hand, so the file is not read again
// to describe it.
FileRecord RecordOf(const std::string& path, std::uint64_t size, std::string sha256) {
  return {path, AbsolutePathOf(path), size, std::move(sha256)};
}

// Returns the process's exit status. The returns before Commit leave the output uncommitted; the
// failures after it say that the output was written.
int Main(int argc, char** argv) {
  Options o;
  if (const int status = ParseArguments(argc, argv, &o); status >= 0) return status;
  ImportPlatform console;
  // Both scopes point at console, which is declared before them and so is destroyed after them.
  // Keep that order.
  platform::ScopedServices installed(&console);
  platform::ScopedFileSystem filesInstalled(&console);

  ImportRecord record;
  record.version = QSF_VERSION;
  record.commandLine.assign(argv, argv + argc);
  // Taken before the conversion, so the record carries the time the run started, not when it
  // ended.
  record.time = UtcNow();
  RunSettings settings;
  if (!o.settingsFrom.empty()) {
    if (!LoadSettingsFile(o.settingsFrom, settings)) {
      std::fprintf(stderr, "qsf-import: %s\n", console.failures.Last().c_str());
      return kExitFailed;
    }
    // Copied at once, since lastRead holds just the latest whole-file read.
    record.settingsFrom = console.lastRead;
  } else {
    // The program's default site is no site of the user's: every fraction
    // 0, so a run refuses until the user has set them and PRM_file.
    settings.fraction.fill(0);
  }
  // The source is read in pieces, once or twice (when the stamps alone tell
  // the step); the digest of each reading tells that both saw the same bytes.
  std::string digests[2];
  std::uint64_t sourceSize = 0;
  // Counts the readings recorded in digests and stops at 2.
  int readings = 0;
  bool readFailed = false;
  // Each call reads the source from the start with a fresh digest, so the converter can ask for a
  // second pass. The result is false when the reading failed.
  const import::PieceSource read = [&](const import::PieceSink& take) {
    Sha256 digest;
    const platform::IoStatus status =
        platform::Files().ReadFileInPieces(o.source, [&](std::string_view piece) {
          // Hashed before the converter sees the piece, so the digest covers a piece it then
          // refuses as well.
          digest.Update(piece);
          return take(piece);
        });
    // Set anew by each reading. It lets the failure branch below tell a file that could not be
    // read from one whose content was refused.
    readFailed = !status.ok();
    // Keeps the index inside the two-element array; a third reading would still be served, but not
    // recorded.
    if (readings < 2) {
      // Taken before HexDigest, which ends the computation.
      sourceSize = digest.size();
      digests[readings++] = digest.HexDigest();
    }
    return status.ok();
  };
  // The output is opened when its first bytes are ready, so a refused
  // source leaves no trace, and committed only once it is whole.
  std::unique_ptr<platform::WritableFile> output;
  // A status that is not ok is taken below as a failed write. When write was never called, that
  // relies on a default IoStatus being ok.
  platform::IoStatus written;
  Sha256 outputDigest;
  const import::PieceSink write = [&](std::string_view piece) {
    // Opens on the first piece only, because output stays set afterwards. The status is kept in
    // written, so a failed open is told apart from a refused source.
    if (!output && !(written = platform::Files().OpenForWriting(o.output, &output)).ok()) {
      return false;
    }
    // Declared outside the if because piece may end up as a view into it and is still used by the
    // hash and by Append.
    std::string converted;
    if (platform::kLineEnd != "\n") {
      converted = platform::ToPlatformLineEnds(piece);
      piece = converted;
    }
    // Hashed after the line ends are converted, so the recorded digest and size are those of the
    // bytes in the file.
    outputDigest.Update(piece);
    return (written = output->Append(piece)).ok();
  };
  import::Summary& summary = record.summary;
  import::Error error;
  record.options = o.convert;
  // summary is a reference into record, so what the converter fills in here is also what the
  // import record reports.
  if (!import::ConvertStream(read, o.convert, write, &summary, &error)) {
    // File failures come first: the recorder has their text, whereas error describes a source that
    // was read but refused.
    if (!written.ok() || readFailed) {
      std::fprintf(stderr, "qsf-import: %s\n", console.failures.Last().c_str());
      return kExitFailed;
    }
    std::string where = o.source;
    if (error.line > 0) where += ":" + std::to_string(error.line);
    if (!error.column.empty()) where += ": column " + error.column;
    std::fprintf(stderr, "qsf-import: %s: %s; nothing was written\n", where.c_str(),
                 error.text.c_str());
    return kExitFailed;
  }
  // Compared only after two readings; after one, digests[1] is still empty and would always
  // differ. This has to stay before Commit, so that a source that changed between the passes
  // leaves no output.
  if (readings == 2 && digests[0] != digests[1]) {
    std::fprintf(stderr, "qsf-import: %s changed while it was read; nothing was written\n",
                 o.source.c_str());
    return kExitFailed;
  }
  record.source = RecordOf(o.source, sourceSize, digests[0]);
  // A conversion that succeeds without handing over a single piece has not opened the output yet.
  // Opening it here keeps output from being null at Commit.
  if (!output && !(written = platform::Files().OpenForWriting(o.output, &output)).ok()) {
    std::fprintf(stderr, "qsf-import: %s\n", console.failures.Last().c_str());
    return kExitFailed;
  }
  // Read in a statement of its own because HexDigest ends the computation and the order in which a
  // call's arguments are evaluated is not fixed.
  const std::uint64_t outputSize = outputDigest.size();
  record.output = RecordOf(o.output, outputSize, outputDigest.HexDigest());
  // The output counts as written only from here on, so everything that can still refuse the source
  // belongs above this line.
  if (!output->Commit().ok()) {
    std::fprintf(stderr, "qsf-import: %s\n", console.failures.Last().c_str());
    return kExitFailed;
  }
  // The zone: the user's word, else the stamps' own.
  if (!o.utcOffset.empty()) {
    // A difference is only warned about, and the user's value wins. As summary belongs to record,
    // the warning reaches the import record's data as well as standard error.
    if (!summary.utcOffset.empty() && summary.utcOffset != o.utcOffset) {
      summary.warnings.push_back("the time stamps say UTC" + summary.utcOffset +
                                 ", --utc-offset says " + o.utcOffset + ": the record keeps " +
                                 o.utcOffset);
    }
    record.utcOffset = o.utcOffset;
    record.utcOffsetFrom = "--utc-offset";
  } else if (!summary.utcOffset.empty()) {
    record.utcOffset = summary.utcOffset;
    record.utcOffsetFrom = "the time stamps";
  }
  if (!o.settingsPath.empty()) {
    // 48 steps a day give 1, any other rate 0. This replaces the value read from --settings-from,
    // because the rate has to match the file just written.
    settings.runPerDayChoice = summary.stepsPerDay == 48 ? 1 : 0;
    std::string lines = FormatSettings(settings);
    // Converted before writing and hashing, so the size and digest recorded below are those of the
    // bytes passed to WriteWholeFile.
    if (platform::kLineEnd != "\n") lines = platform::ToPlatformLineEnds(lines);
    if (!platform::WriteWholeFile(o.settingsPath, lines).ok()) {
      std::fprintf(stderr, "qsf-import: %s (%s was written)\n", console.failures.Last().c_str(),
                   o.output.c_str());
      return kExitFailed;
    }
    record.settings = RecordOf(o.settingsPath, lines.size(), Sha256Hex(lines));
  }
  if (!o.provenancePath.empty()) {
    // Formatted last, once the output, the zone and any settings file are in the record; a field
    // set after this would be missing from it.
    const std::string json = platform::ToPlatformLineEnds(FormatImportRecord(record));
    if (!platform::WriteWholeFile(o.provenancePath, json).ok()) {
      std::fprintf(stderr, "qsf-import: the import record was not written: %s (%s was written)\n",
                   console.failures.Last().c_str(), o.output.c_str());
      return kExitFailed;
    }
  }
  // Printed even with --quiet, which holds back only the summary. A run that failed above returns
  // before its warnings are shown.
  for (const std::string& warning : summary.warnings) {
    std::fprintf(stderr, "qsf-import: warning: %s: %s\n", o.source.c_str(), warning.c_str());
  }
  if (!o.quiet) {
    std::fprintf(stderr, "qsf-import: %s -> %s\n%s", o.source.c_str(), o.output.c_str(),
                 import::FormatSummary(summary).c_str());
    // The joined string is a temporary that lives until fprintf returns, so its c_str() stays
    // valid for the call.
    std::fprintf(stderr, "  time zone        %s\n",
                 record.utcOffset.empty()
                     ? "not stated (--utc-offset records it)"
                     : ("UTC" + record.utcOffset + " (" + record.utcOffsetFrom + ")").c_str());
    if (!o.settingsPath.empty()) {
      std::fprintf(stderr, "  settings         %s (RunPerDayRadio:%d)\n", o.settingsPath.c_str(),
                   settings.runPerDayChoice);
      // Needed only when the defaults were used; with --settings-from these values come from the
      // user's file.
      if (o.settingsFrom.empty()) {
        std::fprintf(stderr,
                     "  to set           every fraction is 0 and PRM_file is empty: set the "
                     "site's fractions and its parameter file in %s (or give --settings-from)\n",
                     o.settingsPath.c_str());
      }
    }
    if (!o.provenancePath.empty()) {
      std::fprintf(stderr, "  record           %s\n", o.provenancePath.c_str());
    }
  }
  return kExitOk;
}

}  // namespace
}  // namespace qsf

// Main is handed over as a function, so its allocations happen inside the out-of-memory wrapper,
// including those made while parsing the arguments.
int main(int argc, char** argv) {
  return qsf::platform::RunStoppingOnOutOfMemory(qsf::Main, argc, argv);
}
