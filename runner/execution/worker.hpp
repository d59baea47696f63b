#pragma once

#include <pthread.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/execution/scheduler.hpp"
#include "runner/execution/stack_pool.hpp"
#include "runner/timing/exec_time.hpp"

namespace testrun {

struct WorkerConfig {
  bool capture = true;
  std::optional<ExecTimeSettings> time_settings;  // measure the entry call when present
  bool force_ignore = false;                      // --bench without --test
  bool measure_benchmarks = false;                // benchmarks report their samples
  bool rerun_failures = false;                    // keep each test to run it again
  std::shared_ptr<SpareOutput> spare_output;      // room for capture buffers, when there is any
  bool gather_console_lines = true;               // uncaptured lines may wait to go out together
};

// What the test boundary caught: the failure's message (or the error text the entry
// returned), or nothing when the entry succeeded.
using CaughtFailure = std::optional<std::string>;

// The outcome from the test's failure expectation, what was caught and, under --ensure-time,
// the measured time.
TestOutcome settle_outcome(const TestDescriptor& desc, const CaughtFailure& caught,
                           const std::optional<Duration>& exec_time,
                           const std::optional<ExecTimeSettings>& time_settings);

// The in-process steps of one test on the calling thread: capture, entry call inside the
// failure boundary, timing, settling. Returns the result to send.
// `process` is this process's id where the caller knows it.
FinishedTest run_in_process(IndexedCase test, const WorkerConfig& config,
                            std::optional<pid_t> process = std::nullopt);

// What a worker that runs many tests knows of its thread from one test to the next, so that
// it asks the system only for what changed.
struct WorkerThread {
  pid_t process = ::getpid();  // a test that forks comes back in another one
  std::string os_name;         // as the system has it, shortened
};

// One test on the calling thread, named after the test while it runs; returns its result.
// Only a test that ends the thread (pthread_exit, pthread_cancel) makes it throw: its result
// has then gone through the thread's ThreadEndDelivery. With `thread`, the system's name
// stays the test's afterwards and is set only where it differs.
FinishedTest run_named_on_this_thread(IndexedCase test, const WorkerConfig& config,
                                      WorkerThread* thread = nullptr);

// One test on the calling thread, named after the test while it runs: its result goes into
// `slot` on `results`.
void run_test_on_this_thread(IndexedCase test, const WorkerConfig& config, ResultChannel& results,
                             ResultChannel::Slot slot);

// A test on the runner's own thread: the thread keeps its name, and what the test changes of
// its state (thread_state.hpp) is put back afterwards, for the runner and for the next test
// there, which find it as it was before. Returns the result.
FinishedTest run_on_runner_thread(IndexedCase test, const WorkerConfig& config);

// A test on the calling thread, as when the system refuses a thread for now, as
// run_on_runner_thread does. Its result goes to `results`.
void run_here(IndexedCase test, const WorkerConfig& config, ResultChannel& results);

// This process's worker stack size: 2 MiB until the runner sets it from the environment at start.
void set_worker_stack_size(std::size_t size);
std::size_t worker_stack_size();

// pthread_create, or a stand-in that refuses.
using SpawnThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Runs each test on a thread of its own, named after the test, on a stack from its pool. A
// refusal for now (EAGAIN, or no memory for a stack) runs the test on the calling thread
// instead; any other refusal is a fatal failure. Threads still running when it goes are left
// to finish on their own.
class NewThreadPerTest final : public Executor {
 public:
  NewThreadPerTest(WorkerConfig config, std::vector<IndexedCase> tests,
                   std::shared_ptr<ResultChannel> results, SpawnThread spawn = &::pthread_create);
  ~NewThreadPerTest() override;
  NewThreadPerTest(const NewThreadPerTest&) = delete;
  NewThreadPerTest& operator=(const NewThreadPerTest&) = delete;

  void allow(std::size_t count) override;
  std::optional<RunClock::TimePoint> started_at(std::size_t position) override;
  bool join(std::size_t position) override;
  void stop() noexcept override;
  bool rerun(std::size_t position) override;
  void over_time_limit(std::size_t position, const std::string& reason) override;

 private:
  struct Started {
    pthread_t thread{};
    ThreadStack stack;
    RunClock::TimePoint at;
    bool joinable = false;  // false too for a test run on the calling thread
  };
  void start(std::size_t position);

  std::shared_ptr<const WorkerConfig> config_;  // one copy for all of its threads
  std::vector<IndexedCase> tests_;  // each moved out as it starts
  std::shared_ptr<ResultChannel> results_;
  SpawnThread spawn_;
  StackPool stacks_;
  std::vector<Started> started_;  // by position, up to allowed_
  std::size_t allowed_ = 0;
  bool stopped_ = false;
};

}  // namespace testrun
