// How many CPUs this process may use, which is often far fewer than the
// machine has: a CPU affinity mask (taskset, a batch system's binding), a
// cgroup CPU quota (containers, systemd slices) or a Slurm allocation.
#ifndef QSF_ENGINE_CPU_COUNT_H_
#define QSF_ENGINE_CPU_COUNT_H_

#include <string_view>

#include "platform/files.h"

namespace qsf {

// What limits the CPUs; 0 in a field means that limit is absent.
struct CpuLimits {
  int machine = 0;   // CPUs of the machine
  int affinity = 0;  // CPUs in the process's affinity mask
  double quota = 0;  // cgroup quota in CPUs (quota / period), may be fractional
  int slurm = 0;     // SLURM_CPUS_PER_TASK
};

// The smallest of the limits present (a fractional quota rounded up), at
// least 1.
int UsableCpus(const CpuLimits& limits);

// A cgroup v2 "cpu.max" text ("max 100000" or "QUOTA PERIOD"): the quota in
// CPUs, 0 when there is none or the text is not understood.
double ParseCpuMax(std::string_view text);
// A cgroup v1 pair cpu.cfs_quota_us / cpu.cfs_period_us (quota -1: none).
double ParseCfsQuota(std::string_view quota, std::string_view period);
// A positive whole number, else 0 (for SLURM_CPUS_PER_TASK).
int ParseCount(std::string_view text);

// The cgroup CPU quota of this process (v2 cpu.max or v1
// cpu.cfs_quota_us / cpu.cfs_period_us, the smallest on the way from its
// group up to the root), read from `files` (the programs: the native file
// system): 0 when there is none or it cannot be read.
double ReadCgroupQuota(platform::FileSystem& files);

// The limits of this process, read from the system now (the cgroup quota
// once per process).
CpuLimits ReadCpuLimits();

// UsableCpus(ReadCpuLimits()).
int UsableCpuCount();

}  // namespace qsf

#endif  // QSF_ENGINE_CPU_COUNT_H_
