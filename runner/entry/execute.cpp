#include "runner/entry/execute.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "runner/options/cpu_limit.hpp"
#include "runner/processes/process_executor.hpp"
#include "runner/threads/new_thread_per_test.hpp"
#include "runner/threads/reused_workers.hpp"

namespace testrun {
namespace {

std::vector<std::optional<TimeLimit>> limits_of(const std::vector<ScheduledTest>& tests) {
  std::vector<std::optional<TimeLimit>> limits;
  limits.reserve(tests.size());
  for (const ScheduledTest& test : tests) limits.push_back(test.limit);
  return limits;
}

}  // namespace

ExecutorTraits traits_of(ExecutorKind kind) noexcept {
  switch (kind) {
    case ExecutorKind::new_thread: return NewThreadPerTest::traits;
    case ExecutorKind::reused: return ReusedWorkers::traits;
    case ExecutorKind::process: return ProcessPerTest::traits;
  }
  return {};
}

std::error_code execute_tests(std::vector<IndexedCase> tests, const ScheduleSettings& settings,
                              const WorkerConfig& config, ExecutorKind kind, RunClock& clock,
                              const EventSink& emit, const std::optional<TimeLimit>& limit,
                              std::optional<LauncherPool> launchers) {
  const std::vector<ScheduledTest> scheduled =
      scheduled_tests(tests, {config.force_ignore, limit, config.measure_benchmarks});
  // Workers left running after a stop still hold the channel, so their sends succeed.
  // Only while the workers have processors enough: with more workers than processors, a
  // runner's thread that looks takes its turns with them, and one woken by a result comes first.
  const bool look = traits_of(kind).results_follow_closely && settings.threads <= usable_processors();
  const auto results = std::make_shared<ResultChannel>(look ? std::chrono::microseconds(50) : std::chrono::microseconds(0));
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
      executor = std::make_unique<ProcessPerTest>(config, std::move(tests), results, limits_of(scheduled),
                                                 settings.threads, std::move(launchers));
      break;
  }
  return run_scheduled(scheduled, settings, *executor, *results, clock, emit);
}

}  // namespace testrun
