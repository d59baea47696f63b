#pragma once

#include <sched.h>

#include <cstddef>
#include <optional>
#include <string>

namespace testrun {

// The processors the calling process may run on (its affinity mask); nothing where the system
// does not say.
std::optional<cpu_set_t> allowed_processor_set() noexcept;

// How many processors' worth of time the process's control groups grant it: the least CPU
// quota over its cgroup and every cgroup above it, divided by its period and rounded up (v2
// `cpu.max`, v1 `cpu.cfs_quota_us` over `cpu.cfs_period_us`); nothing where no quota is set.
// Every path is read under `root` ("" for the file system's own), so that a test can give a
// tree of its own: `/proc/self/cgroup` and the hierarchies under `/sys/fs/cgroup`.
std::optional<std::size_t> cgroup_cpu_limit(const std::string& root);

// What bounds the tests a process should run at once.
struct CpuFacts {
  std::optional<std::size_t> system;    // the logical processors the system reports
  std::optional<std::size_t> affinity;  // the processors of the affinity mask
  std::optional<std::size_t> quota;     // the cgroup quota, rounded up
};

// The least of the facts known, at least 1.
std::size_t usable_processors(const CpuFacts& facts) noexcept;

// This process's facts, read once: the mask and the quota do not change under a run.
std::size_t usable_processors();

}  // namespace testrun
