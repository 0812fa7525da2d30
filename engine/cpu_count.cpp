#include "engine/cpu_count.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/native_files.h"

#ifdef __linux__
#include <sched.h>
#endif

namespace qsf {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

bool ParseLong(std::string_view text, long long* value) {
  text = Trim(text);
  const auto r = std::from_chars(text.data(), text.data() + text.size(), *value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// The whole of a small system file; empty when it cannot be read.
std::string Slurp(platform::FileSystem& files, const std::string& path) {
  std::string text;
  if (!files.ReadWholeFile(path, &text).ok()) text.clear();
  return text;
}

}  // namespace

// The quota of the process's cgroup: the smallest one on the way from its
// own group up to the root, as the kernel applies every one of them.
double ReadCgroupQuota(platform::FileSystem& files) {
  double best = 0;
  auto take = [&best](double q) {
    if (q > 0 && (best == 0 || q < best)) best = q;
  };
  const std::string groups = Slurp(files, "/proc/self/cgroup");
  std::size_t start = 0;
  while (start < groups.size()) {
    std::size_t end = groups.find('\n', start);
    if (end == std::string::npos) end = groups.size();
    const std::string_view line(groups.data() + start, end - start);
    start = end + 1;
    // "ID:CONTROLLERS:PATH"; v2 has an empty controller list.
    const std::size_t a = line.find(':');
    const std::size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
    if (b == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(a + 1, b - a - 1);
    std::string path(line.substr(b + 1));
    const bool v2 = controllers.empty();
    const bool cpu = controllers == "cpu" || controllers.starts_with("cpu,") ||
                     controllers.find(",cpu,") != std::string_view::npos ||
                     controllers.ends_with(",cpu");
    if (!v2 && !cpu) continue;
    const std::vector<std::string> mounts =
        v2 ? std::vector<std::string>{"/sys/fs/cgroup"}
           : std::vector<std::string>{"/sys/fs/cgroup/" + std::string(controllers),
                                      "/sys/fs/cgroup/cpu"};
    for (const std::string& mount : mounts) {
      for (std::string p = path;;) {
        const std::string dir = mount + (p == "/" ? "" : p);
        if (v2) {
          take(ParseCpuMax(Slurp(files, dir + "/cpu.max")));
        } else {
          take(ParseCfsQuota(Slurp(files, dir + "/cpu.cfs_quota_us"),
                             Slurp(files, dir + "/cpu.cfs_period_us")));
        }
        const std::size_t slash = p.rfind('/');
        if (p.empty() || p == "/" || slash == std::string::npos) break;
        p = slash == 0 ? "/" : p.substr(0, slash);
      }
    }
  }
  return best;
}

int UsableCpus(const CpuLimits& limits) {
  // n stays 0 until some limit is known, so the first one present replaces it.
  int n = limits.machine > 0 ? limits.machine : 0;
  auto limit = [&n](int m) {
    if (m > 0 && (n == 0 || m < n)) n = m;
  };
  limit(limits.affinity);
  // Rounding up turns 0.1 into 1 rather than 0, which limit would ignore; the cap keeps the cast
  // within int.
  if (limits.quota > 0) limit(static_cast<int>(std::min(1e6, std::ceil(limits.quota))));
  limit(limits.slurm);
  return std::max(1, n);
}

double ParseCpuMax(std::string_view text) {
  text = Trim(text);
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return 0;
  long long quota = 0, period = 0;
  if (!ParseLong(text.substr(0, blank), &quota) || !ParseLong(text.substr(blank + 1), &period)) {
    return 0;  // "max ..." or something else: no quota
  }
  return quota > 0 && period > 0 ? static_cast<double>(quota) / static_cast<double>(period) : 0;
}

double ParseCfsQuota(std::string_view quota, std::string_view period) {
  long long q = 0, p = 0;
  if (!ParseLong(quota, &q) || !ParseLong(period, &p)) return 0;
  return q > 0 && p > 0 ? static_cast<double>(q) / static_cast<double>(p) : 0;
}

int ParseCount(std::string_view text) {
  long long n = 0;
  if (!ParseLong(text, &n) || n <= 0) return 0;
  // Capped at 1048576 before the cast, so a huge count cannot overflow int.
  return static_cast<int>(std::min<long long>(n, 1 << 20));
}

CpuLimits ReadCpuLimits() {
  CpuLimits limits;
  limits.machine = static_cast<int>(std::thread::hardware_concurrency());
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) limits.affinity = CPU_COUNT(&set);
  // The machine's own files, whatever file system is installed for the
  // run's files: the quota is the process's, not a run's input, and a
  // run's reads stay the run's own (fault sweeps count them). Read once per
  // process: a run asks more than once, each time a dozen file calls, and a
  // group's quota seldom changes under a running program.
  static const double quota = ReadCgroupQuota(platform::NativeFileSystem());
  limits.quota = quota;
#endif
  if (const char* slurm = std::getenv("SLURM_CPUS_PER_TASK")) limits.slurm = ParseCount(slurm);
  return limits;
}

int UsableCpuCount() { return UsableCpus(ReadCpuLimits()); }

}  // namespace qsf
