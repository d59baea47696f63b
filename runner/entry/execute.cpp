#include "runner/entry/execute.hpp"

#include <memory>
#include <utility>

#include "runner/processes/process_executor.hpp"
#include "runner/threads/new_thread_per_test.hpp"
#include "runner/threads/reused_workers.hpp"

namespace testrun {

std::error_code execute_tests(std::vector<IndexedCase> tests, const ScheduleSettings& settings,
                              const WorkerConfig& config, ExecutorKind kind, RunClock& clock,
                              const EventSink& emit, const std::optional<TimeLimit>& limit,
                              std::optional<LauncherPool> launchers) {
  const std::vector<ScheduledTest> scheduled = scheduled_tests(tests, config.force_ignore);
  // Workers left running after a stop still hold the channel, so their sends succeed.
  const auto results = std::make_shared<ResultChannel>();
  std::unique_ptr<Executor> executor;
  switch (kind) {
    case ExecutorKind::new_thread:
      executor = std::make_unique<NewThreadPerTest>(config, std::move(tests), results);
      break;
    case ExecutorKind::reused:
      executor = std::make_unique<ReusedWorkers>(config, std::move(tests), results,
                                                 settings.threads, settings.fail_fast);
      break;
    case ExecutorKind::process:
      executor = std::make_unique<ProcessPerTest>(config, std::move(tests), results, limit,
                                                 settings.threads, std::move(launchers));
      break;
  }
  ScheduleSettings scheduling = settings;
  // In a process of its own a test's limit is its launcher's to keep.
  if (kind == ExecutorKind::process) scheduling.declared_time_limits = false;
  return run_scheduled(scheduled, scheduling, *executor, *results, clock, emit);
}

}  // namespace testrun
