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

#include "runner/registry/test_case.hpp"
#include "runner/scheduling/isolation.hpp"
#include "runner/scheduling/worker.hpp"

namespace testrun {

// How a child process ended, as waitpid told it.
struct ChildEnding {
  bool signalled = false;
  int code = 0;  // the signal, or the exit status
};

// The result a child sends its launcher, without what the runner knows already (the test) or
// reads itself (the output).
std::string encode_result(const FinishedTest& finished);
// Nothing when `bytes` is not a whole result: the child died while it wrote.
std::optional<FinishedTest> decode_result(std::string_view bytes);

// What the runner tells its launchers once, before the first test.
struct LaunchSettings {
  WorkerConfig config;
};

// How a child ended, as its launcher tells the runner.
enum class Ended : std::uint64_t { sent_result, died, timed_out, launcher_stopped, unknown_test };

// What a launcher reports for one test.
struct Report {
  std::uint64_t position = 0;
  Ended ended = Ended::died;
  ChildEnding ending;
  std::string result;  // what the child sent, whole or not
  std::string output;
  Duration elapsed{};  // from the fork to the child's end, for a child that sent nothing
};

// A launcher's reports, from its report pipe, taking whatever the pipe holds at a time. While it
// waits it sees to it that the launcher, `launcher` (a child of this process), is not stopped:
// a test may stop the process that watches it (SIGSTOP to its parent), which would hold the
// test, its time limit and the run.
class ReportReader {
 public:
  ReportReader(int fd, pid_t launcher) : fd_(fd), launcher_(launcher) {}
  // False once the launcher has gone.
  bool next(Report& report);

 private:
  bool fill(std::size_t wanted);
  bool u64(std::uint64_t& value);
  bool text(std::string& value);

  int fd_;
  pid_t launcher_;
  std::string buffer_;
  std::size_t taken_ = 0;
};

std::string encode_settings(const LaunchSettings& settings);
// The test at `position` of the runner's list: found by name among the launcher's tests, with
// the descriptor's fields that the selection sets, and its time limit (0 for none).
std::string encode_command(std::uint64_t position, const TestDescriptor& desc, std::chrono::milliseconds limit);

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
