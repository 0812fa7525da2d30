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
#include <vector>

#include "run/run_options.h"

namespace qsf::sites {

struct Site {
  long line = 0;  // in the list, from 1
  std::string settingsPath, inputPath, outputDir;
  std::string problem;  // not empty: the line does not name a site, and why
};

// The sites of a list's text, in list order.
std::vector<Site> ParseSiteList(std::string_view text);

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
};

// Runs every site and returns one result per site, in list order. Messages
// go to standard error (a reader's own line to standard output), each line
// prefixed with "LIST:LINE: ". Installs its own console platform meanwhile.
std::vector<SiteResult> RunSites(const std::vector<Site>& sites, const Options& options);

// The --sites-log table: a header, then "LINE\tINPUT\tOUTCOME\tSECONDS\n"
// per site, in list order.
std::string FormatSitesLog(const std::vector<Site>& sites, const std::vector<SiteResult>& results);

// The closing line: how many sites ran, how many failed and on which lines.
std::string Summary(const std::string& listName, const std::vector<Site>& sites,
                    const std::vector<SiteResult>& results, double seconds);

}  // namespace qsf::sites

#endif  // QSF_TOOLS_SITES_H_
