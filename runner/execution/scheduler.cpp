#include "runner/execution/scheduler.hpp"

#include <deque>
#include <map>
#include <utility>

namespace testrun {
namespace {

struct RunningTest {
  std::unique_ptr<WorkerHandle> worker;
  TestDescriptor descriptor;
};

// Joins the worker, if there is one, and applies what the join reveals.
void finish_worker(std::unique_ptr<WorkerHandle> worker, FinishedTest& finished) {
  if (worker == nullptr) return;
  finished.outcome = outcome_after_join(std::move(finished.outcome), worker->join());
}

std::error_code run_one_at_a_time(std::vector<IndexedCase> tests, const ScheduleSettings& settings,
                                  TestStarter& starter, RunClock& clock, const EventSink& emit) {
  const auto results = std::make_shared<ResultChannel>();
  for (IndexedCase& test : tests) {
    if (auto error = emit(event::TestBegins{test.test.desc})) return error;
    std::unique_ptr<WorkerHandle> worker = starter.start(std::move(test), results);
    std::optional<FinishedTest> finished;
    while (!finished) finished = clock.wait(*results, std::nullopt);
    finish_worker(std::move(worker), *finished);
    const bool stop = settings.fail_fast && finished->outcome.counts_as_failure();
    if (auto error = emit(event::TestFinished{std::move(*finished)})) return error;
    if (stop) break;
  }
  return {};
}

std::error_code run_concurrently(std::vector<IndexedCase> tests, const ScheduleSettings& settings,
                                 TestStarter& starter, RunClock& clock, const EventSink& emit) {
  // Workers left running after a stop still hold the channel, so their sends succeed.
  const auto results = std::make_shared<ResultChannel>();
  std::map<RunIndex, RunningTest> running;
  std::deque<std::pair<RunClock::TimePoint, RunIndex>> warnings;  // due times ascend
  std::size_t pending = 0;
  auto next = tests.begin();

  // An early return leaves the remaining threads to themselves.
  struct DetachOnExit {
    std::map<RunIndex, RunningTest>& running;
    ~DetachOnExit() {
      for (auto& [index, test] : running) {
        if (test.worker != nullptr) test.worker->detach();
      }
    }
  } detach_on_exit{running};

  while (pending > 0 || next != tests.end()) {
    while (pending < settings.threads && next != tests.end()) {
      IndexedCase test = std::move(*next++);
      const RunClock::TimePoint warn_at = clock.now() + slow_test_after;
      if (auto error = emit(event::TestBegins{test.test.desc})) return error;
      const RunIndex index = test.index;
      TestDescriptor descriptor = test.test.desc;
      std::unique_ptr<WorkerHandle> worker = starter.start(std::move(test), results);
      running.insert_or_assign(index, RunningTest{std::move(worker), std::move(descriptor)});
      warnings.emplace_back(warn_at, index);
      ++pending;
    }

    std::optional<FinishedTest> finished;
    while (!finished) {
      if (warnings.empty()) {
        finished = clock.wait(*results, std::nullopt);
        continue;
      }
      finished = clock.wait(*results, warnings.front().first);
      const RunClock::TimePoint now = clock.now();
      while (!warnings.empty() && warnings.front().first <= now) {
        const auto still_running = running.find(warnings.front().second);
        warnings.pop_front();
        if (still_running == running.end()) continue;
        if (auto error = emit(event::TestSlow{still_running->second.descriptor})) return error;
      }
    }

    const auto entry = running.find(finished->index);
    if (entry != running.end()) {
      std::unique_ptr<WorkerHandle> worker = std::move(entry->second.worker);
      running.erase(entry);
      finish_worker(std::move(worker), *finished);
    }
    const bool stop = settings.fail_fast && finished->outcome.counts_as_failure();
    if (auto error = emit(event::TestFinished{std::move(*finished)})) return error;
    --pending;
    if (stop) break;
  }
  return {};
}

}  // namespace

TestOutcome outcome_after_join(TestOutcome received, bool ended_with_failure) {
  if (ended_with_failure && received.kind == TestOutcome::Kind::ok) {
    return TestOutcome::failed_with_message("panicked after reporting success");
  }
  return received;
}

std::error_code run_scheduled(std::vector<IndexedCase> tests, const ScheduleSettings& settings,
                              TestStarter& starter, RunClock& clock, const EventSink& emit) {
  if (settings.threads <= 1) {
    return run_one_at_a_time(std::move(tests), settings, starter, clock, emit);
  }
  return run_concurrently(std::move(tests), settings, starter, clock, emit);
}

}  // namespace testrun
