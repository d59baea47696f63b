#pragma once

#include <unistd.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/scheduling/scheduler.hpp"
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

}  // namespace testrun
