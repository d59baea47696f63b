#pragma once

#include <system_error>
#include <vector>

#include "runner/execution/scheduler.hpp"
#include "runner/execution/worker.hpp"

namespace testrun {

// The ways a test can be executed that the runner chooses from.
enum class ExecutorKind {
  new_thread,  // a new thread per test
  reused,      // long-lived workers (TESTRUN_REUSE_THREADS=1)
};

// Runs `tests` through run_scheduled on an executor of `kind`; its result is that of
// run_scheduled.
std::error_code execute_tests(std::vector<IndexedCase> tests, const ScheduleSettings& settings,
                              const WorkerConfig& config, ExecutorKind kind, RunClock& clock,
                              const EventSink& emit);

}  // namespace testrun
