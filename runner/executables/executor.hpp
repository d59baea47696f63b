#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runner/executables/catalogue.hpp"
#include "runner/scheduling/scheduler.hpp"
#include "runner/scheduling/test_boundary.hpp"

namespace testrun {

struct ExecutablesSettings {
  std::size_t processes = 1;  // the most processes at a time: the run's threads
  std::size_t batch = 1;      // the most tests of one executable in one process
  // Bytes of test names one process is given at most, so that its arguments stay well
  // inside the system's limit on one argument.
  std::size_t batch_name_bytes = 64 * 1024;
};

// Runs tests of other executables, each in a process of its executable started for it (its
// adapter says how), or, batched, up to settings.batch of one executable in one process: the
// executable's tests in the order the run has them, cut into as many batches as the run has
// processes (no more than settings.batch tests each). A batch's process runs on its own as soon
// as a process is free; each result is read as the process writes it and held until the
// scheduler allows its test. A process that dies in a test (a crash, an exit, its time limit)
// fails that test with how it ended, and the rest of its batch goes on in a new process.
// A thread here per process waits for it.
class ExecutablesExecutor final : public Executor {
 public:
  static constexpr ExecutorTraits traits{
      .shares_memory = false, .gathers_result_lines = true, .forks_from_one_thread = false};

  ExecutablesExecutor(const Catalogue& catalogue, std::vector<IndexedCase> tests,
                      const std::vector<ScheduledTest>& scheduled, const WorkerConfig& config,
                      ExecutablesSettings settings, std::shared_ptr<ResultChannel> results);
  // Processes still running are killed.
  ~ExecutablesExecutor() override;
  ExecutablesExecutor(const ExecutablesExecutor&) = delete;
  ExecutablesExecutor& operator=(const ExecutablesExecutor&) = delete;

  void allow(std::size_t count) override;
  std::optional<RunClock::TimePoint> started_at(std::size_t position) override;
  void join(std::size_t position) override;
  void stop() noexcept override;
  bool rerun(std::size_t position) override;

 private:
  struct Job {
    std::vector<std::size_t> positions;  // of one executable, in run order
  };
  class JobRun;

  void plan_batches();
  // Starts `job` on a thread of its own; under mutex_.
  void launch(Job job);
  void run_job(const Job& job);
  // The job's thread is done: the next batch waiting may start.
  void job_done();
  // The result of the test at `position`, sent once the scheduler has allowed it.
  void deliver(std::size_t position, FinishedTest finished);
  void mark_started(std::size_t position, RunClock::TimePoint at);
  std::string report_path();
  bool stopped() const;
  // Lists a running process for a stop to kill; false when the run has stopped already.
  bool track(pid_t pid);
  void untrack(pid_t pid);

  const Catalogue& catalogue_;
  const std::vector<IndexedCase> tests_;
  std::vector<Catalogue::Entry> entries_;  // by position; read by the job threads
  std::vector<std::optional<TimeLimit>> limits_;  // by position
  const WorkerConfig config_;
  const ExecutablesSettings settings_;
  std::shared_ptr<ResultChannel> results_;
  std::string report_directory_;  // for the report files adapters write; empty when none is needed

  mutable std::mutex mutex_;
  std::vector<std::optional<RunClock::TimePoint>> started_;  // by position
  std::vector<std::optional<FinishedTest>> held_;             // by position, beyond allowed_
  std::size_t allowed_ = 0;
  bool stopped_ = false;
  std::deque<Job> waiting_;       // batches not started yet, in run order
  std::size_t batches_running_ = 0;
  std::map<std::size_t, std::thread> single_threads_;  // by position: a process per test
  std::vector<std::thread> batch_threads_;
  std::set<pid_t> running_;  // processes to kill at a stop
  std::size_t reports_made_ = 0;
};

// The executor of `tests` for the catalogue's executables, as the entry point wires it.
std::unique_ptr<Executor> make_executables_executor(const Catalogue& catalogue, std::vector<IndexedCase> tests,
                                                    const std::vector<ScheduledTest>& scheduled,
                                                    const ScheduleSettings& schedule, const WorkerConfig& config,
                                                    std::size_t batch, std::shared_ptr<ResultChannel> results);

}  // namespace testrun
