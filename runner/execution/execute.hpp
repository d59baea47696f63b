#pragma once

#include <optional>
#include <system_error>
#include <vector>

#include "runner/execution/isolation.hpp"
#include "runner/execution/launcher.hpp"
#include "runner/execution/scheduler.hpp"
#include "runner/execution/worker.hpp"

namespace testrun {

// The ways a test can be executed that the runner chooses from.
enum class ExecutorKind {
  new_thread,  // a new thread per test
  reused,      // long-lived workers (TESTRUN_REUSE_THREADS=1)
  process,     // a child process per test (TESTRUN_ISOLATE=process)
};

// Runs `tests` through run_scheduled on an executor of `kind`; its result is that of
// run_scheduled. `limit` bounds each test's time in a process of its own; `launchers`, forked
// early, start those processes.
std::error_code execute_tests(std::vector<IndexedCase> tests, const ScheduleSettings& settings,
                              const WorkerConfig& config, ExecutorKind kind, RunClock& clock,
                              const EventSink& emit,
                              const std::optional<TimeLimit>& limit = std::nullopt,
                              std::optional<LauncherPool> launchers = std::nullopt);

}  // namespace testrun
