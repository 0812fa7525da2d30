#include "tools/sites.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "engine/cpu_count.h"
#include "engine/draw.h"
#include "engine/ensemble.h"
#include "engine/qsf.h"
#include "files/forcing_file.h"
#include "files/input_checks.h"
#include "files/settings_file.h"
#include "files/result_files.h"
#include "platform/afx.h"
#include "platform/file_identity.h"
#include "platform/console.h"
#include "platform/native_files.h"
#include "platform/platform.h"
#include "run/run_command.h"
#include "tools/file_collision.h"
#include "tools/file_failure.h"
#include "tools/fixed_text.h"

namespace qsf::sites {
namespace {

using Clock = std::chrono::steady_clock;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// An output folder as the system knows it (device and inode, or where it
// would be made): `out/a`, `out/a/`, `./out/a` and its absolute path are
// one key. Its spelling where the system cannot tell.
std::string FolderKey(const std::string& folder) {
  const std::optional<platform::FileId> id = platform::IdentifyFile(folder);
  if (!id) return "?" + folder;
  return std::to_string(id->device) + ":" + std::to_string(id->inode) + "/" + id->name;
}

// What the site running on this thread is: its prefix and the last file
// that failed for it.
struct ThreadSite {
  std::string prefix;
  FileFailureRecorder failures;
};
thread_local ThreadSite* tCurrent = nullptr;

// The console backend for many sites at once: every line of a message gets
// the prefix of the site whose thread shows it, and whole messages never
// interleave.
class SitesPlatform : public platform::ConsoleServices, public platform::FileSystem {
 public:
  explicit SitesPlatform(const std::function<void()>& beforeMessage)
      : beforeMessage_(beforeMessage) {}

  void ShowMessage(std::string_view text) override { Write(stderr, text, true); }
  void WriteStandardOutput(std::string_view text) override { Write(stdout, text, false); }
  platform::IoStatus ReadWholeFile(const std::string& path, std::string* contents) override {
    platform::IoStatus status = platform::NativeFileSystem().ReadWholeFile(path, contents);
    return tCurrent != nullptr ? tCurrent->failures.NoteRead(std::move(status)) : status;
  }
  platform::IoStatus OpenForWriting(const std::string& path,
                                    std::unique_ptr<platform::WritableFile>* file) override {
    platform::IoStatus status = platform::NativeFileSystem().OpenForWriting(path, file);
    return tCurrent != nullptr ? tCurrent->failures.NoteCreate(std::move(status), file) : status;
  }

 private:
  void Write(std::FILE* to, std::string_view text, bool endLine) {
    std::string out;
    const std::string_view prefix = tCurrent != nullptr ? tCurrent->prefix : std::string_view();
    bool lineStart = true;
    for (char c : text) {
      if (lineStart) out += prefix;
      out += c;
      lineStart = c == '\n';
    }
    if (endLine && (text.empty() || text.back() != '\n')) {
      if (text.empty()) out += prefix;
      out += '\n';
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (beforeMessage_) beforeMessage_();
    std::fwrite(out.data(), 1, out.size(), to);
    std::fflush(to);
  }

  const std::function<void()>& beforeMessage_;
  std::mutex mutex_;
};

// An input file read, parsed and checked once for every line that names it:
// a city's sites usually share one forcing series, and a pipe can be read
// only once. Only a file that could be read is shared; a site whose input
// could not be read reads it again itself and reports its own failure. An
// entry is dropped when the last site that names it is done.
struct SharedInput {
  std::once_flag once;
  bool read = false;
  std::string bytes;                // for the checks at another rate than the first site's
  std::mutex mutex;                 // guards byRate
  std::map<int, InputFile> byRate;  // the series (one, shared) and findings, by steps a day
};

class SharedInputs {
 public:
  explicit SharedInputs(const std::vector<Site>& sites) {
    std::map<std::string, int> uses;
    for (const Site& s : sites) {
      if (s.problem.empty()) ++uses[s.inputPath];
    }
    for (const auto& [path, n] : uses) entries_[path] = {n, std::make_shared<SharedInput>()};
  }

  // The input of `path` for a run at `stepsPerDay`, read on first use;
  // nullopt when its file could not be read.
  // `spare`: the calling thread's last series, whose room a file it reads
  // takes.
  std::optional<InputFile> Get(const std::string& path, int stepsPerDay, ForcingSeries* spare) {
    std::shared_ptr<SharedInput> entry;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = entries_.find(path);
      if (it == entries_.end()) return std::nullopt;
      entry = it->second.entry;
    }
    std::call_once(entry->once, [&] {
      const platform::IoStatus status = platform::Files().ReadWholeFile(path, &entry->bytes);
      if (status.code == platform::IoStatus::Code::kOutOfMemory) throw std::bad_alloc();
      if (!status.ok()) return;
      entry->byRate[stepsPerDay] = ReadInputBytes(path, entry->bytes, stepsPerDay, spare);
      entry->read = true;
    });
    if (!entry->read) return std::nullopt;
    std::lock_guard<std::mutex> lock(entry->mutex);
    auto it = entry->byRate.find(stepsPerDay);
    if (it == entry->byRate.end()) {
      // The same series; only the checks depend on the rate.
      InputFile other = entry->byRate.begin()->second;
      other.findings.clear();
      checks::CheckForcingText(path, entry->bytes, stepsPerDay, other.findings);
      it = entry->byRate.emplace(stepsPerDay, std::move(other)).first;
    }
    return it->second;
  }

  // A site that names `path` is done with it.
  void Done(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(path);
    if (it != entries_.end() && --it->second.uses == 0) entries_.erase(it);
  }

 private:
  struct Entry {
    int uses = 0;
    std::shared_ptr<SharedInput> entry;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// The read's failure the run reported, named as a lone run names it.
void NameFailedRead(const RunInputs& inputs, RunEnd end) {
  if (const platform::IoStatus* failed = FailedRead(inputs, end)) {
    AfxMessageBox("qsf-batch: " + DescribeFileFailure(*failed, false));
  } else if (end.stage != RunStage::kCheck && end.stage != RunStage::kParameters &&
             !tCurrent->failures.Last().empty()) {
    AfxMessageBox("qsf-batch: " + tCurrent->failures.Last());
  }
}

// What a thread of RunSites keeps from one site to the next: its last
// site's series, whose room the next site's labels and values take (fresh
// pages and the allocator's locks a site otherwise).
struct ThreadMemory {
  ForcingSeries spare;
  std::shared_ptr<const ForcingSeries> last;  // the series the site ran on

  // Once nothing else holds the last series, its room is spare.
  void TakeBackLast() {
    if (last && last.use_count() == 1) {
      // Made by ReadInputBytes as a ForcingSeries and held by no one else.
      spare = std::move(const_cast<ForcingSeries&>(*last));
    }
    last.reset();
  }
};

// One site, as a lone qsf-batch run of its line does it.
Outcome RunSite(const Site& site, const Options& options, int ensembleThreads,
                SharedInputs& inputsRead, ThreadMemory& memory) {
  if (!site.problem.empty()) {
    AfxMessageBox(site.problem);
    return Outcome::kBadLine;
  }
  RunSettings settings;
  std::vector<checks::Finding> settingsFindings;
  if (!LoadRunSettings(site.settingsPath, options.run, settings, settingsFindings)) {
    if (!tCurrent->failures.Last().empty())
      AfxMessageBox("qsf-batch: " + tCurrent->failures.Last());
    return Outcome::kSettingsUnreadable;
  }
  settings.inputPath = site.inputPath;
  settings.outputDir = site.outputDir;
  settings.fileTitle = FileTitleOf(site.inputPath);
  // What a lone run of the line refuses: a file it writes that is one it
  // reads (or the site list), however spelt.
  std::vector<NamedFile> files = {
      {"--sites", options.listName, false},
      {"SETTINGS_FILE", site.settingsPath, false},
      {"INPUT_FILE", site.inputPath, false},
      {options.run.parameterPath ? "--prm" : "PRM_file", settings.parameterPath, false}};
  for (std::string_view suffix : kResultSuffixes) {
    files.push_back({"the result file", OutputFilePath(settings, suffix), true});
  }
  files.push_back({"the settings echo", OutputFilePath(settings, kSettingsEchoSuffix), true});
  if (const std::string collision = FindCollision(files); !collision.empty()) {
    AfxMessageBox("qsf-batch: " + collision + ": nothing was run or written");
    return Outcome::kCheckFailed;
  }

  // Its own generator at the start state: the draws a lone run makes.
  DrawGenerator draws;
  RunOptions run = options.run;
  run.ensemble.threads = ensembleThreads;
  run.ensemble.draws = &draws;
  const std::optional<InputFile> shared =
      inputsRead.Get(site.inputPath, settings.stepsPerDay(), &memory.spare);
  const RunInputs inputs =
      ReadRunInputs(settings, run, std::move(settingsFindings), shared ? &*shared : nullptr);
  memory.last = inputs.forcing;
  std::vector<checks::Finding> findings = inputs.findings;
  std::erase_if(findings, [](const checks::Finding& f) { return f.note; });
  if (!findings.empty())
    platform::Services().ShowMessage(checks::FormatFindings("qsf-batch", findings));
  if (!inputs.foreignLayout.empty()) {
    AfxMessageBox("qsf-batch: " + ForeignLayoutMessage(site.inputPath, inputs));
    return Outcome::kWarnings;
  }
  if (run.strict && checks::CountWarnings(findings) > 0) {
    AfxMessageBox("qsf-batch: --strict: " + std::to_string(checks::CountWarnings(findings)) +
                  " warning(s); nothing was run or written");
    return Outcome::kWarnings;
  }
  tCurrent->failures.Clear();
  // As the GNU parallel example's mkdir -p.
  std::error_code ec;
  std::filesystem::create_directories(site.outputDir, ec);
  if (ec) {
    AfxMessageBox("qsf-batch: cannot make the output folder " + site.outputDir + ": " +
                  ec.message());
    return Outcome::kNoOutputFolder;
  }

  ResultSeries results;
  const bool quiet = options.quiet;
  const OutcomeReport report = [quiet](RunOutcome o, std::string_view message) {
    if (!(quiet && o == RunOutcome::kSucceeded)) AfxMessageBox(message);
  };
  if (!settings.inputPath.empty() && settings.parameterPath.empty()) {
    AfxMessageBox("qsf-batch: PRM_file is empty in " + site.settingsPath +
                  ": name the parameter file there (PRM_file:PATH) or give --prm FILE");
  }
  const RunEnd end = RunCommand(settings, inputs, results, run, report);
  if (end.outcome != RunOutcome::kSucceeded) NameFailedRead(inputs, end);
  switch (end.outcome) {
    case RunOutcome::kSucceeded:
      return Outcome::kSucceeded;
    case RunOutcome::kCheckFailed:
      return Outcome::kCheckFailed;
    case RunOutcome::kStageFailed:
      return Outcome::kStageFailed;
    case RunOutcome::kOutOfMemory:
      return Outcome::kOutOfMemory;
  }
  return Outcome::kStageFailed;
}

}  // namespace

std::vector<Site> ParseSiteList(std::string_view text, std::vector<ListWarning>* warnings) {
  std::vector<Site> sites;
  // Output folder (its identity) and title → the line that writes there.
  std::map<std::string, long> writers;
  long number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (const size_t nul = line.find('\0'); nul != std::string_view::npos) {
      if (warnings) {
        warnings->push_back({number, "a NUL byte at byte " + std::to_string(nul + 1) +
                                         " of the line: the line is read only up to it"});
      }
      line = line.substr(0, nul);
    }
    std::vector<std::string_view> fields;
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && IsBlank(line[i])) ++i;
      size_t j = i;
      while (j < line.size() && !IsBlank(line[j])) ++j;
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j;
    }
    if (fields.empty() || fields[0].starts_with('#')) continue;
    Site site;
    site.line = number;
    if (fields.size() != 3) {
      site.problem = "qsf-batch: the line holds " + std::to_string(fields.size()) +
                     " field(s), not SETTINGS INPUT OUTDIR";
    } else {
      site.settingsPath = fields[0];
      site.inputPath = fields[1];
      site.outputDir = fields[2];
      // Two lines that write the same files would race for them.
      const auto [it, first] = writers.emplace(
          FolderKey(site.outputDir) + std::string(1, '\0') + FileTitleOf(site.inputPath), number);
      if (!first) {
        site.problem = "qsf-batch: the line writes the same files as line " +
                       std::to_string(it->second) + " (the same OUTPUT_DIR and input name)";
      }
    }
    sites.push_back(std::move(site));
  }
  // A line's result files must not be the input or settings file of
  // another line (the sites run side by side, in no fixed order): both
  // lines are refused.
  std::map<std::string, size_t> written;
  for (size_t i = 0; i < sites.size(); ++i) {
    if (!sites[i].problem.empty()) continue;
    RunSettings settings;
    settings.outputDir = sites[i].outputDir;
    settings.fileTitle = FileTitleOf(sites[i].inputPath);
    for (std::string_view suffix : kResultSuffixes) {
      written.emplace(FolderKey(OutputFilePath(settings, suffix)), i);
    }
    written.emplace(FolderKey(OutputFilePath(settings, kSettingsEchoSuffix)), i);
  }
  std::vector<std::string> problems(sites.size());
  for (size_t i = 0; i < sites.size(); ++i) {
    if (!sites[i].problem.empty()) continue;
    for (const auto& [what, path] : {std::pair{"INPUT_FILE", &sites[i].inputPath},
                                     std::pair{"SETTINGS_FILE", &sites[i].settingsPath}}) {
      const auto it = written.find(FolderKey(*path));
      if (it == written.end() || it->second == i) continue;
      const std::string file = std::string(what) + " '" + *path + "'";
      problems[i] = "qsf-batch: " + file + " is a file that line " +
                    std::to_string(sites[it->second].line) + " writes: nothing was run or written";
      problems[it->second] = "qsf-batch: the line writes " + file + " of line " +
                             std::to_string(sites[i].line) + ": nothing was run or written";
      break;
    }
  }
  for (size_t i = 0; i < sites.size(); ++i) {
    if (!problems[i].empty() && sites[i].problem.empty()) sites[i].problem = problems[i];
  }
  return sites;
}

std::vector<Site> Chunk(const std::vector<Site>& sites, int i, int n) {
  if (n < 1 || i < 1 || i > n) return {};
  const size_t size = sites.size();
  const size_t from = size * static_cast<size_t>(i - 1) / static_cast<size_t>(n);
  const size_t to = size * static_cast<size_t>(i) / static_cast<size_t>(n);
  return std::vector<Site>(sites.begin() + static_cast<std::ptrdiff_t>(from),
                           sites.begin() + static_cast<std::ptrdiff_t>(to));
}

std::vector<std::pair<long, std::string>> DoneInLog(std::string_view logText) {
  std::vector<std::pair<long, std::string>> done;
  const std::string_view doneWord = Describe(Outcome::kSucceeded);
  while (!logText.empty()) {
    const size_t end = logText.find('\n');
    const std::string_view row = logText.substr(0, end);
    logText.remove_prefix(end == std::string_view::npos ? logText.size() : end + 1);
    // Only whole rows: a killed run's last row may be cut.
    if (end == std::string_view::npos) break;
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
      const size_t tab = row.find('\t', start);
      fields.push_back(row.substr(start, tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (fields.size() != 4 || fields[2] != doneWord) continue;
    long line = 0;
    const auto r = std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), line);
    if (r.ec != std::errc() || r.ptr != fields[0].data() + fields[0].size() || line < 1) continue;
    done.emplace_back(line, std::string(fields[1]));
  }
  return done;
}

bool FilesInPlace(const Site& site) {
  if (!site.problem.empty()) return false;
  RunSettings settings;
  settings.outputDir = site.outputDir;
  settings.fileTitle = FileTitleOf(site.inputPath);
  std::vector<std::string> paths;
  for (std::string_view suffix : kResultSuffixes) paths.push_back(OutputFilePath(settings, suffix));
  paths.push_back(OutputFilePath(settings, kSettingsEchoSuffix));
  for (const std::string& path : paths) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    if (size <= 0) return false;
    in.seekg(size - 1);
    char last = 0;
    if (!in.get(last) || last != '\n') return false;
  }
  return true;
}

std::string_view Describe(Outcome outcome) {
  switch (outcome) {
    case Outcome::kSucceeded:
      return "done";
    case Outcome::kBadLine:
      return "bad line";
    case Outcome::kNoOutputFolder:
      return "no output folder";
    case Outcome::kSettingsUnreadable:
      return "settings unreadable";
    case Outcome::kWarnings:
      return "warnings";
    case Outcome::kCheckFailed:
      return "check failed";
    case Outcome::kStageFailed:
      return "stage failed";
    case Outcome::kOutOfMemory:
      return "out of memory";
  }
  return "?";
}

int SitesAtOnce(int threads, size_t sites) {
  // Each site spends part of its time waiting for the disk to sync its
  // files, so twice the usable CPUs keeps them all busy.
  int n = threads > 0 ? threads : 2 * UsableCpuCount();
  // A site holds its four temporaries and a lock file that a stop must
  // remove.
  n = std::min(n, platform::kMaxOpenTemporaries / 5);
#ifndef _WIN32
  // And about nine descriptors (its folder twice, the lock, the four
  // temporaries, a file being read), with room for the program's own.
  constexpr rlim_t kPerSite = 12, kReserve = 64;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < limit.rlim_max) {
      struct rlimit raised = limit;
      raised.rlim_cur = limit.rlim_max;
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur != RLIM_INFINITY) {
      const rlim_t allowed =
          limit.rlim_cur > kReserve + kPerSite ? (limit.rlim_cur - kReserve) / kPerSite : 1;
      n = static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(n), allowed));
    }
  }
#endif
  return std::max(1, std::min<int>(n, static_cast<int>(std::max<size_t>(sites, 1))));
}

std::vector<SiteResult> RunSites(const std::vector<Site>& sites, const Options& options) {
  std::vector<SiteResult> results(sites.size());
  if (sites.empty()) return results;
  SitesPlatform console(options.beforeMessage);
  platform::ScopedServices installed(&console);
  platform::ScopedFileSystem filesInstalled(&console);

  const int threads =
      options.run.ensemble.threads > 0 ? options.run.ensemble.threads : 2 * UsableCpuCount();
  const int workers = SitesAtOnce(options.run.ensemble.threads, sites.size());
  // Threads left over when there are fewer sites than threads go to the
  // sites' ensembles; the results do not depend on it.
  const int ensembleThreads = std::max(1, threads / workers);
  SharedInputs inputs(sites);

  std::atomic<size_t> next{0};
  std::atomic<int> done{0};
  std::mutex mutex, doneMutex;
  std::condition_variable finished;
  auto work = [&] {
    ThreadMemory memory;
    for (size_t i; (i = next.fetch_add(1)) < sites.size();) {
      const Site& site = sites[i];
      ThreadSite current;
      current.prefix = options.listName + ":" + std::to_string(site.line) + ": ";
      tCurrent = &current;
      const Clock::time_point start = Clock::now();
      Outcome outcome;
      try {
        outcome = RunSite(site, options, ensembleThreads, inputs, memory);
      } catch (const std::bad_alloc&) {
        // Outside the run command (settings, checks): the run's own report.
        AfxMessageBox("qsf-batch: out of memory");
        outcome = Outcome::kOutOfMemory;
      }
      if (site.problem.empty()) inputs.Done(site.inputPath);
      memory.TakeBackLast();
      results[i] = {outcome, std::chrono::duration<double>(Clock::now() - start).count()};
      tCurrent = nullptr;
      if (options.siteDone) {
        std::lock_guard<std::mutex> lock(doneMutex);
        options.siteDone(site, results[i]);
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        done.fetch_add(1);
      }
      finished.notify_one();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(workers));
  for (int t = 0; t < workers; ++t) pool.emplace_back(work);
  {
    std::unique_lock<std::mutex> lock(mutex);
    const int total = static_cast<int>(sites.size());
    while (done.load() < total) {
      finished.wait_for(lock, std::chrono::milliseconds(100));
      if (options.progress) {
        const int d = done.load();
        lock.unlock();
        options.progress(d, total);
        lock.lock();
      }
    }
  }
  for (std::thread& t : pool) t.join();
  return results;
}

std::string FormatSitesLogRow(const Site& site, const SiteResult& result) {
  std::string out = std::to_string(site.line);
  out += '\t';
  out += site.inputPath;
  out += '\t';
  out += Describe(result.outcome);
  out += '\t';
  out += Fixed(result.seconds, 3);
  out += '\n';
  return out;
}

std::string Summary(const std::string& listName, const std::vector<Site>& sites,
                    const std::vector<SiteResult>& results, double seconds) {
  std::string failedLines;
  size_t failed = 0;
  for (size_t i = 0; i < sites.size() && i < results.size(); ++i) {
    if (results[i].outcome == Outcome::kSucceeded) continue;
    if (++failed <= 10)
      failedLines += (failed > 1 ? ", " : " (lines ") + std::to_string(sites[i].line);
  }
  if (failed > 10) failedLines += ", ...";
  if (failed > 0) failedLines += ")";
  std::string text = "qsf-batch: " + listName + ": " + std::to_string(sites.size() - failed) +
                     " of " + std::to_string(sites.size()) + " sites done";
  if (failed > 0) text += ", " + std::to_string(failed) + " failed" + failedLines;
  text += ", in " + Fixed(seconds, 1) + " s\n";
  return text;
}

}  // namespace qsf::sites
