#pragma once

#include <optional>
#include <system_error>
#include <vector>

#include "runner/options/run_settings.hpp"
#include "runner/processes/launcher.hpp"
#include "runner/scheduling/scheduler.hpp"
#include "runner/scheduling/test_boundary.hpp"

namespace testrun {

// The traits of the executor of `kind`.
ExecutorTraits traits_of(ExecutorKind kind) noexcept;

// Runs `tests` through run_scheduled on an executor of `kind`; its result is that of
// run_scheduled. `limit` is the run's, for tests that declare none; `launchers`, forked early,
// start the tests' processes.
std::error_code execute_tests(std::vector<IndexedCase> tests, const ScheduleSettings& settings,
                              const WorkerConfig& config, ExecutorKind kind, RunClock& clock,
                              const EventSink& emit,
                              const std::optional<TimeLimit>& limit = std::nullopt,
                              std::optional<LauncherPool> launchers = std::nullopt);

}  // namespace testrun
