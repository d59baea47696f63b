#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runner/options/environment.hpp"
#include "runner/options/run_options.hpp"
#include "runner/scheduling/scheduler.hpp"
#include "runner/scheduling/test_boundary.hpp"

namespace testrun {

// Tests this process does not hold (those of other executables), run as the runner runs its
// own: the same options, selection, reports, limits, retries and endings, with an executor of
// the caller's making.
struct OutsideExecution {
  ExecutorTraits traits;
  // The executor of `tests`, in run order; `scheduled` is the scheduler's view of them.
  std::function<std::unique_ptr<Executor>(std::vector<IndexedCase> tests,
                                          const std::vector<ScheduledTest>& scheduled,
                                          const ScheduleSettings& settings, const WorkerConfig& config,
                                          std::shared_ptr<ResultChannel> results)>
      make;
};

// The settings the whole process lives by, before anything can fail: the first call.
void start_outside_run(const char* entry, const Environment& environment);

// As runner_main does with `parsed` (help, an option error, a listing or a run), the tests run
// by `outside`'s executor; returns the exit status.
int run_outside_tests(const std::vector<std::string>& arguments, const ParseResult& parsed,
                      std::vector<TestCase> tests, const OutsideExecution& outside);

}  // namespace testrun
