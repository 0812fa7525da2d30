// Many sites in one process: qsf-batch --sites LIST.
//
// Each line of LIST names one site as "SETTINGS INPUT OUTDIR" (blank-
// separated, no blanks inside the paths; blank lines and lines starting with
// '#' are skipped), the same lines the GNU parallel and Slurm examples read.
// The sites run side by side on threads; each one runs exactly as a lone
// qsf-batch run of its line would (its own generator at the start state, the
// same files byte for byte), and one failing site does not stop the others.
#ifndef QSF_TOOLS_SITES_H_
#define QSF_TOOLS_SITES_H_

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/run_options.h"

namespace qsf::sites {

struct Site {
  long line = 0;  // in the list, from 1
  std::string settingsPath, inputPath, outputDir;
  std::string problem;  // not empty: the line does not name a site, and why
};

// A line of the list that is read otherwise than it is written.
struct ListWarning {
  long line = 0;
  std::string text;
};

// The sites of a list's text, in list order. A NUL byte ends its line, as
// it does for every other reader (a warning says so). Two lines that write
// the same files (one output folder, by its identity however it is spelt,
// and one input name) are refused: the later one is a bad line.
std::vector<Site> ParseSiteList(std::string_view text,
                                std::vector<ListWarning>* warnings = nullptr);

// The I-th (from 1) of N near-equal slices of `sites`, in list order; each
// keeps its own line numbers.
std::vector<Site> Chunk(const std::vector<Site>& sites, int i, int n);

// The lines a --sites-log's text shows done, each with its input; rows of
// any other outcome, and text that is no log row, are passed over.
std::vector<std::pair<long, std::string>> DoneInLog(std::string_view logText);

// True when the four files a lone run of `site` writes are all in place
// (regular, not empty, ending with a line end): files are put in place
// whole, so such a set is a finished run's.
bool FilesInPlace(const Site& site);

enum class Outcome {
  kSucceeded,
  kBadLine,             // the line does not hold three fields
  kNoOutputFolder,      // OUTDIR could not be made
  kSettingsUnreadable,  // the settings file could not be read
  kWarnings,            // --strict and the checks warned: nothing run
  kCheckFailed,         // a path or the fraction sum was rejected
  kStageFailed,         // a read or a write of the run failed
  kOutOfMemory,
};
// One word or two for the log: "done", "bad line", "no output folder", ...
std::string_view Describe(Outcome outcome);

struct SiteResult {
  Outcome outcome = Outcome::kSucceeded;
  double seconds = 0;
};

struct Options {
  std::string listName;  // prefixes every message: "LIST:LINE: "
  // Every site's run options, the lone run's record handed on whole; its
  // ensemble's threads are the sites at once (0 = twice the usable CPUs).
  RunOptions run;
  bool quiet = false;  // no success messages
  // Called on the calling thread now and then with the sites finished so
  // far and the total, and once at the end; may be empty.
  std::function<void(int done, int total)> progress;
  // Called, under the lock that keeps messages whole, before a message is
  // written (a progress bar clears itself); may be empty.
  std::function<void()> beforeMessage;
  // Called as each site ends, on the thread that ran it, one call at a time
  // (a live log); may be empty.
  std::function<void(const Site& site, const SiteResult& result)> siteDone;
};

// The sites RunSites runs at once at most for `threads` asked (0: its
// default): no more than the open files allow (the soft limit is raised to
// the hard one first) and the stop signals can clean up after.
int SitesAtOnce(int threads, size_t sites);

// Runs every site and returns one result per site, in list order. Messages
// go to standard error (a reader's own line to standard output), each line
// prefixed with "LIST:LINE: ". Installs its own console platform meanwhile.
std::vector<SiteResult> RunSites(const std::vector<Site>& sites, const Options& options);

// The --sites-log table: kSitesLogHeader, then a row per site as it ends.
inline constexpr std::string_view kSitesLogHeader = "line\tinput\toutcome\tseconds\n";
// "LINE\tINPUT\tOUTCOME\tSECONDS\n".
std::string FormatSitesLogRow(const Site& site, const SiteResult& result);

// The closing line: how many sites ran, how many failed and on which lines.
std::string Summary(const std::string& listName, const std::vector<Site>& sites,
                    const std::vector<SiteResult>& results, double seconds);

}  // namespace qsf::sites

#endif  // QSF_TOOLS_SITES_H_
