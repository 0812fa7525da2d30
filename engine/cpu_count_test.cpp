#include "engine/cpu_count.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/memory_files.h"

namespace qsf {
namespace {

TEST(CpuCountTest, TheSmallestLimitCounts) {
  struct Row {
    CpuLimits limits;
    int expected;
  };
  // The fields are machine, affinity, quota and slurm, in the order CpuLimits declares them; 0
  // leaves a limit out.
  const Row rows[] = {
      {{15, 0, 0, 0}, 15},                        // nothing but the machine
      {{15, 1, 0, 0}, 1},                         // taskset -c 0
      {{15, 15, 2.0, 0}, 2},                      // a container's quota of two CPUs
      {{15, 15, 1.5, 0}, 2},                      // a fractional quota rounds up
      {{15, 15, 0.1, 0}, 1}, {{15, 8, 4, 3}, 3},  // Slurm's allocation is smaller still
      {{15, 2, 4, 6}, 2},    {{0, 0, 0, 0}, 1},   // nothing known: one
  };
  for (const Row& r : rows) {
    EXPECT_EQ(UsableCpus(r.limits), r.expected) << r.limits.machine << " " << r.limits.affinity
                                                << " " << r.limits.quota << " " << r.limits.slurm;
  }
}

TEST(CpuCountTest, ReadsTheQuotaAndCountTexts) {
  EXPECT_EQ(ParseCpuMax("max 100000\n"), 0);
  EXPECT_EQ(ParseCpuMax("200000 100000\n"), 2);
  EXPECT_EQ(ParseCpuMax("150000 100000"), 1.5);
  EXPECT_EQ(ParseCpuMax(""), 0);
  EXPECT_EQ(ParseCpuMax("garbage"), 0);
  EXPECT_EQ(ParseCfsQuota("-1\n", "100000\n"), 0);
  EXPECT_EQ(ParseCfsQuota("400000\n", "100000\n"), 4);
  EXPECT_EQ(ParseCfsQuota("", ""), 0);
  EXPECT_EQ(ParseCount("4"), 4);
  EXPECT_EQ(ParseCount(" 8\n"), 8);
  // Zero, negatives and trailing characters all read as no limit, so "4x" is not taken as 4.
  for (const char* bad : {"", "0", "-2", "4x", "x"}) EXPECT_EQ(ParseCount(bad), 0) << bad;
}

// The cgroup files are read through the file seam: the smallest quota on
// the way from the process's group up to the root counts, v2 and v1 alike,
// and missing or unreadable files mean no quota.
TEST(CpuCountTest, ReadsTheCgroupQuotaThroughTheFileSeam) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    double expected;
  };
  const Row rows[] = {
      {"no files", {}, 0},
      {"v2, own group",
       {{"/proc/self/cgroup", "0::/job/task\n"},
        {"/sys/fs/cgroup/job/task/cpu.max", "300000 100000\n"}},
       3},
      {"v2, a parent's is smaller",
       {{"/proc/self/cgroup", "0::/job/task\n"},
        {"/sys/fs/cgroup/job/task/cpu.max", "max 100000\n"},
        {"/sys/fs/cgroup/job/cpu.max", "150000 100000\n"}},
       1.5},
      {"v1, cpu controller",
       {{"/proc/self/cgroup", "4:memory:/a\n3:cpu,cpuacct:/a\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_quota_us", "200000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_period_us", "100000\n"}},
       2},
      {"v1, no quota",
       {{"/proc/self/cgroup", "3:cpu:/a\n"}, {"/sys/fs/cgroup/cpu/a/cpu.cfs_quota_us", "-1\n"}},
       0},
  };
  for (const Row& r : rows) {
    platform::MemoryFileSystem files;
    for (const auto& [path, text] : r.files) files.files[path] = text;
    EXPECT_EQ(ReadCgroupQuota(files), r.expected) << r.name;
  }
}

TEST(CpuCountTest, TheProcessCanUseAtLeastOne) {
  const CpuLimits limits = ReadCpuLimits();
  const int n = UsableCpuCount();
  EXPECT_GE(n, 1);
  // Only bounds can be checked on an unknown machine, and a field of 0 gives none, as n is at
  // least 1 even then.
  if (limits.machine > 0) {
    EXPECT_LE(n, limits.machine);
  }
  if (limits.affinity > 0) {
    EXPECT_LE(n, limits.affinity);
  }
}

}  // namespace
}  // namespace qsf
