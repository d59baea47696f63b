/*
 * Checks how the number of usable processors is worked out: first the limit read from cgroup
 * files, then the least of several known facts, then the result for the running process. The
 * cgroup cases write small trees of files in a temporary directory and pass its path as the root,
 * so the machine's own `/proc` and `/sys` play no part. The last test does use the real machine
 * and can therefore check only bounds.
 */
#include "runner/options/cpu_limit.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace testrun {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// A file system of `files` (paths from its root), under a fresh directory.
class Tree {
 public:
  // The directory's name depends on the process id alone, so only one Tree may exist at a time in
  // a process; what an earlier one left there is removed first.
  explicit Tree(const Files& files)
      : root_(fs::temp_directory_path() / ("testrun-cpu-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    for (const auto& [path, text] : files) {
      // Joined as text because the paths start with a slash: the `/` operator of fs::path would
      // drop `root_` and name the real system file.
      const fs::path file = root_.string() + path;
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << text;
    }
  }
  // A copy would delete the same directory a second time, possibly while the other is in use.
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree() { fs::remove_all(root_); }
  std::string root() const { return root_.string(); }

 private:
  fs::path root_;
};

TEST(CgroupCpuLimit, TheLeastQuotaOfTheCgroupAndItsParentsRoundedUp) {
  struct Case {
    const char* what;
    Files files;
    std::optional<std::size_t> limit;
  };
  // A quota is divided by its period and rounded up: 150000 by 100000 gives 2, 250000 gives 3,
  // 20000 gives 1. With 4 for the child and 1 for the parent, 1 wins. In the controller list case
  // the memory files hold a quota of 1 that must not be counted.
  const Case cases[] = {
      {"v2, a quota and a half",
       {{"/proc/self/cgroup", "0::/a/b\n"}, {"/sys/fs/cgroup/a/b/cpu.max", "150000 100000\n"},
        {"/sys/fs/cgroup/a/cpu.max", "max 100000\n"}},
       2},
      {"v2, a parent's smaller quota bounds its children",
       {{"/proc/self/cgroup", "0::/a/b\n"}, {"/sys/fs/cgroup/a/b/cpu.max", "400000 100000\n"},
        {"/sys/fs/cgroup/a/cpu.max", "100000 100000\n"}},
       1},
      {"v2, no quota anywhere",
       {{"/proc/self/cgroup", "0::/a\n"}, {"/sys/fs/cgroup/a/cpu.max", "max 100000\n"}}, std::nullopt},
      {"v2, a quota below one processor is one",
       {{"/proc/self/cgroup", "0::/a\n"}, {"/sys/fs/cgroup/a/cpu.max", "20000 100000\n"}}, 1},
      {"v2, a container's own cgroup at the mount point, the host's path in the file",
       {{"/proc/self/cgroup", "0::/system.slice/docker-x.scope\n"}, {"/sys/fs/cgroup/cpu.max", "200000 100000\n"}},
       2},
      {"v1, the cpu controller under its controller list",
       {{"/proc/self/cgroup", "5:memory:/m\n4:cpu,cpuacct:/docker/x\n0::/\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/docker/x/cpu.cfs_quota_us", "250000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/docker/x/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/memory/m/cpu.cfs_quota_us", "100000\n"},
        {"/sys/fs/cgroup/memory/m/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1, the cpu controller under its own name",
       {{"/proc/self/cgroup", "4:cpuacct,cpu:/x\n"},
        {"/sys/fs/cgroup/cpu/x/cpu.cfs_quota_us", "50000\n"},
        {"/sys/fs/cgroup/cpu/x/cpu.cfs_period_us", "100000\n"}},
       1},
      {"v1, -1 is no quota",
       {{"/proc/self/cgroup", "4:cpu:/\n"}, {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1 and v2 side by side: the lesser",
       {{"/proc/self/cgroup", "4:cpu:/\n0::/u\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "300000\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/unified/u/cpu.max", "200000 100000\n"}},
       2},
      {"unreadable values are no quota",
       {{"/proc/self/cgroup", "0::/\n"}, {"/sys/fs/cgroup/cpu.max", "lots 100000\n"}}, std::nullopt},
      {"no cgroup files", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tree tree(c.files);
    EXPECT_EQ(cgroup_cpu_limit(tree.root()), c.limit);
  }
}

TEST(UsableProcessors, TheLeastOfWhatIsKnownAndAtLeastOne) {
  struct Case {
    CpuFacts facts;
    std::size_t count;
  };
  // An absent fact does not lower the result: 4, none and 8 give 4. With nothing known, or only
  // zeros, it is 1.
  const Case cases[] = {
      {{15, 1, std::nullopt}, 1},
      {{15, 11, 2}, 2},
      {{4, std::nullopt, 8}, 4},
      {{64, 64, 3}, 3},
      {{std::nullopt, 6, std::nullopt}, 6},
      {{std::nullopt, std::nullopt, std::nullopt}, 1},
      {{0, 0, std::nullopt}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(usable_processors(c.facts), c.count);
}

// This process's own count stays within its mask and the system's.
TEST(UsableProcessors, ThisProcessFitsItsMask) {
  const std::optional<cpu_set_t> mask = allowed_processor_set();
  ASSERT_TRUE(mask);
  EXPECT_GE(usable_processors(), 1u);
  EXPECT_LE(usable_processors(), static_cast<std::size_t>(CPU_COUNT(&*mask)));
  // The standard library returns 0 when it cannot tell the count, which is no bound.
  if (std::thread::hardware_concurrency() != 0) {
    EXPECT_LE(usable_processors(), std::thread::hardware_concurrency());
  }
}

}  // namespace
}  // namespace testrun
