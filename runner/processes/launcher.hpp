#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/processes/wire.hpp"
#include "runner/scheduling/test_boundary.hpp"
#include "testrun/register.hpp"

namespace testrun {

// Launchers: single-threaded copies of the runner, each of which forks one child per test it is
// told to run, waits for it and reports. Forked from a process of one thread, as early as the
// run allows: every fork a launcher makes copies the page tables of all it holds, so a launcher
// forked before the runner copies its test list forks its children several times faster.
// A launcher finds a test by name in `source` (pointers that stay valid in the launcher, which
// never returns to its caller). It ends when its command pipe closes.
class LauncherPool {
 public:
  // The runner's ends of one launcher.
  struct Ends {
    pid_t pid = 0;
    int commands = -1;  // write end: settings, then tests to run
    int reports = -1;   // read end
  };

  LauncherPool() = default;
  // Forks `count` launchers now.
  LauncherPool(std::size_t count, TestList source);
  // Closes what is left open and waits for the launchers.
  ~LauncherPool();
  LauncherPool(LauncherPool&& other) noexcept;
  LauncherPool& operator=(LauncherPool&& other) noexcept;
  LauncherPool(const LauncherPool&) = delete;
  LauncherPool& operator=(const LauncherPool&) = delete;

  std::size_t size() const noexcept { return ends_.size(); }
  const Ends& operator[](std::size_t number) const noexcept { return ends_[number]; }
  // The process group of launcher `number`'s child, 0 while it has none, in memory the
  // launchers share with the runner: an interrupted run ends the groups.
  std::atomic<pid_t>& child_group(std::size_t number) const noexcept { return groups_[number]; }
  // Ends the launchers from `count` on: the run needs fewer.
  void keep(std::size_t count) noexcept;
  // Each launcher ends the test it runs and then itself.
  void close_commands() noexcept;
  // Lets launcher `number` go on should a signal have stopped it: a test may stop the process
  // that watches it (SIGSTOP to its parent), which would hold the test, its time limit and the
  // run. One that runs, or that a debugger holds, is left alone.
  void continue_if_stopped(std::size_t number) const noexcept;

 private:
  struct SharedGroups {
    void operator()(std::atomic<pid_t>* groups) const noexcept;
    std::size_t count;  // zero in a value-initialized deleter
  };
  void end(std::size_t number) noexcept;

  std::unique_ptr<std::atomic<pid_t>[], SharedGroups> groups_;
  std::vector<Ends> ends_;
};

}  // namespace testrun
