#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runner/ending/crash_hook.hpp"
#include "runner/ending/running_tests.hpp"
#include "runner/options/run_settings.hpp"
#include "runner/processes/launcher.hpp"
#include "runner/scheduling/scheduler.hpp"
#include "runner/scheduling/test_boundary.hpp"

namespace testrun {

// The message of a test whose process ended before it could send its result.
std::string ended_without_result(const ChildEnding& ending);

// Runs each test alone in a child process, in a process group of its own, forked by a launcher
// (see LauncherPool): as many launchers as tests run at a time, `forked` when the run forked
// them early, else forked here before any thread of this executor exists. The child's
// descriptors 1 and 2 go into an anonymous file (capture on), so that everything the process
// writes, by any means, is the test's output. A child that ends without a result fails the test
// with how it ended; one over its time limit (`limits`, by position) gets SIGTERM, then SIGKILL after a grace. A thread
// here per launcher reads its reports.
class ProcessPerTest final : public Executor {
 public:
  static constexpr ExecutorTraits traits{
      .shares_memory = false, .gathers_result_lines = true, .forks_from_one_thread = true};

  ProcessPerTest(WorkerConfig config, std::vector<IndexedCase> tests,
                 std::shared_ptr<ResultChannel> results, std::vector<std::optional<TimeLimit>> limits,
                 std::size_t launchers, std::optional<LauncherPool> forked = std::nullopt);
  // Children still running are killed.
  ~ProcessPerTest() override;
  ProcessPerTest(const ProcessPerTest&) = delete;
  ProcessPerTest& operator=(const ProcessPerTest&) = delete;

  void allow(std::size_t count) override;
  std::optional<RunClock::TimePoint> started_at(std::size_t position) override;
  void join(std::size_t position) override;
  void stop() noexcept override;
  bool rerun(std::size_t position) override;

 private:
  ReportReader reader_of(std::size_t number);
  // Takes launcher `number`'s next report and gives its test its result; false once the
  // launcher has gone.
  bool take_report(std::size_t number, ReportReader& reader);
  void read_reports(std::size_t number);
  // Fails the test the gone launcher `number` still ran, and leaves it to fail those to come.
  void launcher_gone(std::size_t number);
  void start(std::size_t position);

  WorkerConfig config_;
  const std::vector<IndexedCase> tests_;  // read by the report readers too
  std::shared_ptr<ResultChannel> results_;
  const std::vector<std::optional<TimeLimit>> limits_;  // by position
  std::vector<RunClock::TimePoint> started_;  // by position
  LauncherPool launchers_;
  std::vector<std::thread> reader_threads_;  // by launcher; none where the system refused one
  // By launcher: why its reader thread was refused, 0 where it has one. With EAGAIN the runner's
  // thread reads its reports as each of its tests starts, through inline_readers_.
  std::vector<int> reader_refused_;
  std::unique_ptr<std::optional<ReportReader>[]> inline_readers_;
  std::vector<pid_t> readers_;  // each launcher's report reader
  // The test each launcher runs, from its start to its report.
  std::unique_ptr<std::optional<RunningTestScope>[]> running_;
  std::mutex free_mutex_;
  // Launchers without a test; one that has ended stays, behind the others, and fails every test
  // it is given.
  std::vector<std::size_t> free_;
  std::vector<std::size_t> assigned_;  // by launcher: the position of its test + 1, 0 for none
  std::vector<bool> ended_;            // by launcher
  std::size_t allowed_ = 0;
  bool stopped_ = false;
  // Made once every launcher is forked: a launcher must be a process of one thread.
  std::optional<InterruptionThread> interrupter_;
};

}  // namespace testrun
