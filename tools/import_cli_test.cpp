// qsf-import (and qsf-fit's outputs) run as a user runs them: what reaches
// the files and standard error for the sources people have.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "import/import.h"
#include "platform/testing/temp_folder.h"
#include "tools/testing/run_program.h"
#include "tools/sha256.h"

namespace qsf {
namespace {

namespace fs = std::filesystem;

using qsf::testing::ReadBytes;
using qsf::testing::WriteBytes;

using Outcome = testing::ProgramOutcome;

// Each test gets its own TempFolder, so files written by one test are out of reach of the next.
// Run and Import start the real programs in that folder or a subfolder of it, and the tests then
// judge the exit status, the two output streams and the bytes left on disk.
class ImportCliTest : public ::testing::Test {
 protected:
  // Runs `program` in `cwd` (relative to the test's folder).
  Outcome Run(const std::string& program, std::vector<std::string> args,
              const std::string& cwd = ".") {
    // The default "." keeps the working folder at the test's own folder. Another `cwd`, such as
    // "x", has to have been created by the test first.
    return testing::RunProgram(program, std::move(args), dir_ / cwd, dir_);
  }
  Outcome Import(const std::vector<std::string>& args, const std::string& cwd = ".") {
    return Run(QSF_IMPORT_PROGRAM, args, cwd);
  }

  // folder_ must stay declared before dir_: members are initialised in declaration order, and dir_
  // takes its value from folder_.path().
  testing::TempFolder folder_;
  const fs::path dir_ = folder_.path();
};

// Two half-hour rows that import cleanly. The overwrite test also puts this text in files that are
// no source at all, so that one byte comparison shows whether any of them was touched.
const std::string kNetwork =
    "TIMESTAMP_START,TIMESTAMP_END,NETRAD,G\n201001010000,201001010030,1.5,2\n"
    "201001010030,201001010100,2.5,3\n";

// No spelling of a file the run reads lets the run write over it: not the
// output, not --settings, not --provenance, and not one output over another.
TEST_F(ImportCliTest, NeverWritesOverAFileOfTheSameRun) {
  // The folder has to exist before x/a.csv can be written, and it is the working folder of the "up
  // and back down" case, where ../x/a.csv leads back to the source a.csv.
  fs::create_directories(dir_ / "x");
  struct Case {
    // `what` labels a failure and `err` is a piece of the expected message. Most pieces quote the
    // paths as they were typed, so a user can recognise both arguments even when the spellings
    // differ.
    const char* what;
    std::vector<std::string> args;
    std::string cwd, err;
  } cases[] = {
      {"dot slash", {"a.csv", "./a.csv"}, ".", "OUTPUT_FILE './a.csv' and SOURCE_FILE 'a.csv'"},
      {"absolute", {"a.csv", "$PWD/a.csv"}, ".", "and SOURCE_FILE 'a.csv' are one file"},
      {"up and back down", {"a.csv", "../x/a.csv"}, "x", "OUTPUT_FILE '../x/a.csv' and"},
      {"output a symlink to the source", {"a.csv", "link.csv"}, ".", "OUTPUT_FILE 'link.csv'"},
      {"source through a symlink",
       {"link.csv", "a.csv"},
       ".",
       "OUTPUT_FILE 'a.csv' and SOURCE_FILE 'link.csv'"},
      {"hard link", {"a.csv", "hard.csv"}, ".", "OUTPUT_FILE 'hard.csv' and SOURCE_FILE"},
      {"settings over the source",
       {"--settings", "a.csv", "a.csv", "o.csv"},
       ".",
       "--settings 'a.csv' and SOURCE_FILE 'a.csv' are one file"},
      {"settings over the output",
       {"--settings", "./o.csv", "a.csv", "o.csv"},
       ".",
       "--settings './o.csv' and OUTPUT_FILE 'o.csv' are one file"},
      {"settings over settings-from",
       {"--settings", "s.txt", "--settings-from", "$PWD/s.txt", "a.csv", "o.csv"},
       ".",
       "--settings 's.txt' and --settings-from"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from the same four files, so damage done in one case can't hide or cause a
    // failure in the next.
    for (const char* name : {"a.csv", "x/a.csv", "s.txt", "o.csv"})
      WriteBytes(dir_ / name, kNetwork);
    // The links of the previous case must go first, because create_symlink and create_hard_link
    // throw when the name is taken. On the first pass there is nothing to remove, which fs::remove
    // accepts.
    fs::remove(dir_ / "link.csv");
    fs::remove(dir_ / "hard.csv");
    // A relative symlink target is resolved from the folder that holds the link, so "a.csv" means
    // the file beside link.csv whatever the working folder is.
    fs::create_symlink("a.csv", dir_ / "link.csv");
    // A hard link is a second name for the same file with no path leading from one to the other,
    // so comparing normalised paths could not reveal this clash.
    fs::create_hard_link(dir_ / "a.csv", dir_ / "hard.csv");
    const Outcome o = Import(c.args, c.cwd);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    // The ending is checked apart from the case's own piece, so every case has to both name the
    // clash and state that nothing was written.
    EXPECT_TRUE(o.err.ends_with(" are one file: nothing was written\n")) << o.err;
    // link.csv and hard.csv need no check of their own: both lead to a.csv, so a write through
    // either would show there.
    for (const char* name : {"a.csv", "x/a.csv", "s.txt", "o.csv"}) {
      EXPECT_EQ(ReadBytes(dir_ / name), kNetwork) << name;
    }
  }
  // Distinct files still import.
  WriteBytes(dir_ / "a.csv", kNetwork);
  // Source and output share the file name here, and held the same bytes, yet are two files. A
  // check that compared names or contents would refuse this run by mistake.
  EXPECT_EQ(Import({"--quiet", "a.csv", "x/a.csv"}).status, 0);
}

// The same rule for qsf-fit, whose written file is the --plot picture. It is aimed once at the
// --compare file and once at the measurements, each under a spelling that differs from the one it
// is read by.
TEST_F(ImportCliTest, FitNeverDrawsOverItsInputs) {
  // The file has a header and a units row but no data. The refusal is expected all the same, with
  // the status and message of a path clash rather than a complaint about the contents.
  WriteBytes(dir_ / "m.csv", "Date,Q,G\n--,W m-2,W m-2\n");
  WriteBytes(dir_ / "r.csv", "r\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--compare", "r.csv", "--plot", "./r.csv", "m.csv"},
           {"--compare", "r.csv", "--plot", "$PWD/m.csv", "m.csv"}}) {
    const Outcome o = Run(QSF_FIT_PROGRAM, args);
    EXPECT_EQ(o.status, 2);
    // Only the start and end of the message are fixed, since the file named in the middle differs
    // between the two cases.
    EXPECT_TRUE(o.err.starts_with("qsf-fit: --plot '")) << o.err;
    EXPECT_TRUE(o.err.ends_with("are one file: nothing was written\n")) << o.err;
  }
  EXPECT_EQ(ReadBytes(dir_ / "m.csv"), "Date,Q,G\n--,W m-2,W m-2\n");
  EXPECT_EQ(ReadBytes(dir_ / "r.csv"), "r\n");
}

// Settings written without --settings-from describe no site: every
// fraction 0, and the summary says what is left to set.
TEST_F(ImportCliTest, SettingsOfNoSiteSayWhatToSet) {
  WriteBytes(dir_ / "a.csv", kNetwork);
  const Outcome o = Import({"--settings", "s.txt", "a.csv", "o.csv"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string settings = ReadBytes(dir_ / "s.txt");
  // The line break straight after the colon is the point: the key is present and its value is
  // empty.
  EXPECT_TRUE(settings.starts_with("PRM_file:\n")) << settings;
  // This also guards the loop below, which would pass without checking anything if the text held
  // no "_FRAC:" at all.
  EXPECT_NE(settings.find("GRASS_FRAC:0.000000\n"), std::string::npos) << settings;
  // Walks through every fraction key by its common ending. The search resumes at `at + 1` so that
  // it moves past the match just checked.
  for (size_t at = settings.find("_FRAC:"); at != std::string::npos;
       at = settings.find("_FRAC:", at + 1)) {
    // 14 characters are the 6 of "_FRAC:" and the 8 of "0.000000".
    EXPECT_EQ(settings.substr(at, 14), "_FRAC:0.000000") << settings;
  }
  EXPECT_NE(o.err.find("  settings         s.txt (RunPerDayRadio:1)\n  to set           every "
                       "fraction is 0 and PRM_file is empty"),
            std::string::npos)
      << o.err;
}

// The record names the source and output by digest, the layout, the
// options, the rows and the zone; a run of the output finds it.
TEST_F(ImportCliTest, TheImportRecord) {
  // A logger file with four header lines, CRLF line ends and four 15-minute rows. They make two
  // half-hour steps: -40 and -42 average to -41 at 00:30, and -41 and -43 average to -42 at 01:00.
  const std::string toa5 =
      "\"TOA5\",\"Site\",\"CR1000\"\r\n\"TIMESTAMP\",\"RECORD\",\"Rn_Avg\"\r\n"
      "\"TS\",\"RN\",\"W/m^2\"\r\n\"\",\"\",\"Avg\"\r\n"
      "\"2019-06-01 00:15:00\",0,-40\r\n\"2019-06-01 00:30:00\",1,-42\r\n"
      "\"2019-06-01 00:45:00\",2,-41\r\n\"2019-06-01 01:00:00\",3,-43\r\n";
  WriteBytes(dir_ / "logger.dat", toa5);
  const Outcome o = Import({"--flux", "Rn_Avg", "--utc-offset", "+01:00", "--provenance",
                            "site.import.json", "logger.dat", "site.csv"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string record = ReadBytes(dir_ / "site.import.json");
  const std::string output = ReadBytes(dir_ / "site.csv");
  // The leading line break ties the match to whole rows, so the first averaged label can't be
  // found in the middle of a line.
  EXPECT_NE(output.find("\n2019/06/01 00:30,-41\n2019/06/01 01:00,-42\n"), std::string::npos);
  // The source digest is taken over the text exactly as written above, CRLF included, and the
  // output digest over the file read back. The counts follow from the rows: 4 read, 2 steps
  // averaged from them.
  for (const std::string& part : std::vector<std::string>{
           "\"program\": \"qsf-import\"", "\"layout\": \"toa5\"",
           "\"source\": {\n    \"path\": \"logger.dat\"", "\"sha256\": \"" + Sha256Hex(toa5) + "\"",
           "\"sha256\": \"" + Sha256Hex(output) + "\"", std::string("\"flux\": \"Rn_Avg\""),
           std::string("\"flux_unit\": \"W/m^2\""),
           std::string("15-minute rows, averaged to 30 min"), std::string("\"averaged\": 2,"),
           std::string("\"read\": 4,"), std::string("\"utc_offset\": \"+01:00\""),
           std::string("\"utc_offset_from\": \"--utc-offset\"")}) {
    EXPECT_NE(record.find(part), std::string::npos) << part << "\n" << record;
  }
  EXPECT_NE(o.err.find("  averaged         2 step(s) from 15-minute rows to 30 min; 0 left "
                       "missing"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("  time zone        UTC+01:00 (--utc-offset)\n"), std::string::npos);
}

// Refusals and warnings as the user reads them: file, line, column.
TEST_F(ImportCliTest, RefusalsAndWarningsNameTheFile) {
  // Stands for an earlier result. Both refused imports below name it as their output, and it has
  // to survive them.
  WriteBytes(dir_ / "o.csv", "kept\n");
  // The length is given because the text holds zero bytes: built from the literal alone, the
  // string would stop at the first one. The 6 bytes are the byte order mark FF FE, then "T" and
  // "," as two bytes each.
  WriteBytes(dir_ / "u16.csv", std::string("\xFF\xFET\0,\0", 6));
  Outcome o = Import({"u16.csv", "o.csv"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "qsf-import: u16.csv: UTF-16 text: save it as UTF-8; nothing was written\n");
  WriteBytes(dir_ / "f.dat",
             "\"TOA5\",\"x\"\n\"TIMESTAMP\",\"RECORD\",\"AirTF\"\n\"TS\",\"RN\",\"Deg F\"\n"
             "\"\",\"\",\"Avg\"\n\"2014-06-01 00:30:00\",0,51.2\n\"2014-06-01 01:00:00\",1,51\n");
  o = Import({"--flux", "AirTF", "f.dat", "o.csv"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(
      o.err.starts_with("qsf-import: f.dat:3: column AirTF: the unit of 'AirTF' is 'Deg "
                        "F', not a radiation flux density (W m-2)"))
      << o.err;
  EXPECT_EQ(ReadBytes(dir_ / "o.csv"), "kept\n");
  // --unit-ok turns the refusal into a warning, and --quiet does not silence it. Comparing the
  // whole of standard error shows that the warning is also all that is printed.
  o = Import({"--flux", "AirTF", "--unit-ok", "--quiet", "f.dat", "o.csv"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err,
            "qsf-import: warning: f.dat: line 3: column AirTF: the unit is 'Deg F', taken as W "
            "m-2 (--unit-ok)\n");
  // Option values that can't be used end with status 2, unlike the sources refused above with
  // status 1. A script can thus tell a wrong command line from a wrong file. For --min-coverage
  // both a value too low and one too high are tried.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--step-out", "45", "f.dat", "o.csv"},
                                             {"--min-coverage", "0", "f.dat", "o.csv"},
                                             {"--min-coverage", "1.5", "f.dat", "o.csv"},
                                             {"--year-start", "2019-01-01", "f.dat", "o.csv"},
                                             {"--utc-offset", "CET", "f.dat", "o.csv"},
                                             {"--units-row", "1", "f.dat", "o.csv"}}) {
    EXPECT_EQ(Import(args).status, 2) << args[0] << " " << args[1];
  }
}

// qsf-fit takes the steps a day from the labels, as a run's checks do.
TEST_F(ImportCliTest, FitTakesTheStepFromTheLabels) {
  std::string text = "Date,Q,G\n--,W m-2,W m-2\n";
  // Four days of hourly labels. k = 24 becomes "2019/06/02 00:00", so midnight carries the next
  // day's date, and the last row, k = 96, is labelled 2019/06/05 00:00.
  for (int k = 1; k <= 4 * 24; ++k) {
    // A half sine from 6 to 18 o'clock with its peak of 400 at noon, where (12 - 6) * pi / 12 is
    // pi / 2, and a flat -50 at night.
    const double x = k % 24 >= 6 && k % 24 <= 18 ? 400 * std::sin((k % 24 - 6) * M_PI / 12) : -50;
    char row[96];
    std::snprintf(row, sizeof row, "2019/06/%02d %02d:00,%.17g,%.17g\n", 1 + k / 24, k % 24, x,
                  0.3 * x - 20 + (k % 3));
    text += row;
  }
  WriteBytes(dir_ / "hourly.csv", text);
  Outcome o = Run(QSF_FIT_PROGRAM, {"--flux", "Q", "--g", "G", "hourly.csv"});
  ASSERT_EQ(o.status, 0) << o.err;
  // Taking the step from the labels is normal operation and must not raise a warning.
  EXPECT_EQ(o.err, "");
  // h counts in steps: it is 1 at the 24 steps a day of these labels and 2 when the program is
  // told 48, as the last check shows.
  EXPECT_NE(o.out.find("(rate beyond the series, h = 1)"), std::string::npos) << o.out;
  const Outcome told =
      Run(QSF_FIT_PROGRAM, {"--flux", "Q", "--g", "G", "--steps-per-day", "24", "hourly.csv"});
  // Stating the right number by hand has to give the same report, byte for byte, as leaving it to
  // the labels.
  EXPECT_EQ(told.out, o.out);
  o = Run(QSF_FIT_PROGRAM, {"--flux", "Q", "--g", "G", "--steps-per-day", "48", "hourly.csv"});
  // The number given on the command line still wins over the labels: the program warns, then
  // reports with h = 2.
  EXPECT_EQ(o.err,
            "qsf-fit: warning: hourly.csv: the labels step by 60 min (24 steps a day), but "
            "--steps-per-day is 48: the rate is taken over the wrong span\n");
  EXPECT_NE(o.out.find("h = 2)"), std::string::npos);
}

// A run of the import's output names the import's record in its own.
TEST_F(ImportCliTest, ARunNamesTheImportRecordBesideItsInput) {
  const fs::path meadow = fs::path(QSF_SOURCE_TREE) / "examples" / "meadow-at-neu";
  Outcome o = Import({"--g", "auto", "--utc-offset", "+01:00", "--settings", "site.set.txt",
                      "--settings-from", (meadow / "meadow.set.txt").string(), "--provenance",
                      "site.import.json", (meadow / "at-neu-2010-07-fluxnet-layout.csv").string(),
                      "site.csv"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string settings = ReadBytes(dir_ / "site.set.txt");
  // The imported settings are kept except for their first line, PRM_file, which now names the
  // example's parameter file. The result goes to a new file, so site.set.txt keeps the bytes whose
  // digest the import record holds.
  WriteBytes(dir_ / "run.set.txt", "PRM_file:" + (meadow / "grass-literature.prm.txt").string() +
                                       "\n" + settings.substr(settings.find('\n') + 1));
  fs::create_directories(dir_ / "out");
  // No argument mentions the import record. The run has to find site.import.json from the name of
  // its input, site.csv.
  o = Run(QSF_BATCH_PROGRAM,
          {"--quiet", "--provenance", "run.json", "run.set.txt", "site.csv", "out"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string run = ReadBytes(dir_ / "run.json");
  const std::string record = ReadBytes(dir_ / "site.import.json");
  EXPECT_NE(
      record.find("\"settings_from\": {\n    \"path\": \"" + (meadow / "meadow.set.txt").string()),
      std::string::npos)
      << record;
  EXPECT_NE(record.find("\"sha256\": \"" + Sha256Hex(ReadBytes(meadow / "meadow.set.txt")) + "\""),
            std::string::npos);
  EXPECT_NE(record.find("\"sha256\": \"" + Sha256Hex(settings) + "\""), std::string::npos);
  EXPECT_NE(run.find("\"import_record\": {\n    \"path\": \"site.import.json\""), std::string::npos)
      << run;
  // The digest and the offset are matched as one piece, which also fixes their order and places
  // the offset inside the import_record object.
  EXPECT_NE(run.find("\"sha256\": \"" + Sha256Hex(record) + "\",\n    \"utc_offset\": \"+01:00\""),
            std::string::npos)
      << run;
  // Without one beside the input, the key says so.
  fs::remove(dir_ / "site.import.json");
  o = Run(QSF_BATCH_PROGRAM,
          {"--quiet", "--provenance", "run.json", "run.set.txt", "site.csv", "out"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(ReadBytes(dir_ / "run.json").find("\"import_record\": null,"), std::string::npos);
}

// The importer's pages show a source, the command and what it writes: each
// example whose source is shown just before its command runs as shown
// (exit 0), and writes the rows its page shows after it.
TEST_F(ImportCliTest, TheDocsExamplesRunAsShown) {
  // One fenced block of a page. `fence` is what follows the opening backticks, such as "sh", and
  // is empty for blocks that show file contents.
  struct Block {
    std::string fence, text;
    bool afterHeading = false;  // a section heading came between it and the block before
  };
  // Splits a command as a shell would for the simple forms the pages use: single quotes hold a
  // word together, and a backslash outside them separates words, which covers continued lines. `a
  // 'b c' \` followed by `d` on the next line gives a, b c and d.
  auto words = [](const std::string& command) {
    std::vector<std::string> out;
    std::string word;
    // `any` records that a word has begun, so '' yields an empty argument while a run of spaces
    // yields none.
    bool quoted = false, any = false;
    for (char c : command) {
      if (c == '\'') {
        quoted = !quoted;
        any = true;
      } else if (!quoted && (c == ' ' || c == '\n' || c == '\\')) {
        if (any) out.push_back(word);
        word.clear();
        any = false;
      } else {
        word += c;
        any = true;
      }
    }
    if (any) out.push_back(word);
    return out;
  };
  std::vector<std::string> ran;
  std::vector<std::string_view> pages;
  // Several layouts may name the same page. Each page is kept once, so its examples don't run
  // twice.
  for (const import::LayoutInfo& layout : import::kLayouts) {
    if (std::find(pages.begin(), pages.end(), layout.doc) == pages.end()) {
      pages.push_back(layout.doc);
    }
  }
  for (std::string_view page : pages) {
    std::vector<Block> blocks;
    bool inside = false, heading = false;
    const std::string text = ReadBytes(fs::path(QSF_SOURCE_TREE) / "docs" / page);
    // Goes through the page line by line. A last line without a line break ends at the end of the
    // text, and `at` then passes the size and stops the loop.
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      // The same marker opens and closes a block. Only an opening one adds an entry, which takes
      // along whether a heading was seen since the last block.
      if (line.starts_with("```")) {
        if (!inside) blocks.push_back({line.substr(3), "", heading});
        heading = false;
        inside = !inside;
      } else if (inside) {
        // Tested before headings, so a line starting with "#" inside a block stays part of its
        // text.
        blocks.back().text += line + "\n";
      } else if (line.starts_with("#")) {
        heading = true;
      }
    }
    // Starts at 1 because a command needs a block before it to serve as its source.
    for (size_t i = 1; i < blocks.size(); ++i) {
      const Block& shown = blocks[i - 1];
      const Block& command = blocks[i];
      // Skips commands whose source is not on show: the block before must be an unlabelled one in
      // the same section, otherwise unrelated text would be written as the source file.
      if (command.fence != "sh" || !command.text.starts_with("qsf-import ") ||
          !shown.fence.empty() || command.afterHeading) {
        continue;
      }
      std::vector<std::string> args = words(command.text);
      // The first word is the program's name, which Import supplies itself.
      args.erase(args.begin());
      // Stops the test before the next line could index outside a shorter list.
      ASSERT_GE(args.size(), 2u);
      // The examples give the source and the output as their last two arguments, after the
      // options.
      const std::string source = args[args.size() - 2], output = args.back();
      SCOPED_TRACE(std::string(page) + ": " + source);
      WriteBytes(dir_ / source, shown.text);
      const Outcome o = Import(args);
      EXPECT_EQ(o.status, 0) << o.err;
      // Only an unlabelled block that starts like the output's header is taken as the result. It
      // is compared as a beginning, so a page may show just the first rows.
      if (i + 1 < blocks.size() && blocks[i + 1].fence.empty() &&
          blocks[i + 1].text.starts_with("Date (")) {
        EXPECT_TRUE(ReadBytes(dir_ / output).starts_with(blocks[i + 1].text))
            << ReadBytes(dir_ / output);
      }
      // Kept so the check below can tell that examples were really run; a page whose form changed
      // would otherwise be skipped in silence.
      ran.push_back(source);
    }
  }
  // The five-column date, the logger's day of the year and the 15-minute
  // logger file are among them.
  for (const char* source : {"icos-2019.csv", "ec-logger.csv", "CR1000_Flux15.dat"}) {
    EXPECT_NE(std::find(ran.begin(), ran.end(), source), ran.end()) << source;
  }
}

}  // namespace
}  // namespace qsf
