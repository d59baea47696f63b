#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "runner/execution/channel.hpp"
#include "runner/records/run_records.hpp"
#include "runner/selection/selection.hpp"

namespace testrun {

// The thread a started test runs on.
class WorkerHandle {
 public:
  virtual ~WorkerHandle() = default;
  // Waits for the thread to end; true when it ended with an uncaught failure.
  virtual bool join() = 0;
  // Leaves the thread to finish on its own; its result will never be read.
  virtual void detach() = 0;
};

// Starts one test. Its FinishedTest arrives on `results`, possibly before start returns; the
// handle is null when there is no thread to join (an ignored test, one run on the caller's
// thread, or one a reused worker runs).
class TestStarter {
 public:
  virtual ~TestStarter() = default;
  virtual std::unique_ptr<WorkerHandle> start(IndexedCase test,
                                              const std::shared_ptr<ResultChannel>& results) = 0;
};

// Time as the scheduler sees it, and its only way to wait; replaced in tests so that an hour
// of test time passes at once.
class RunClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~RunClock() = default;
  virtual TimePoint now() = 0;
  // The next result; with a deadline, nothing once it has passed.
  virtual std::optional<FinishedTest> wait(ResultChannel& results,
                                           std::optional<TimePoint> deadline) = 0;
};

class SteadyRunClock final : public RunClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  std::optional<FinishedTest> wait(ResultChannel& results,
                                   std::optional<TimePoint> deadline) override {
    return results.receive(deadline);
  }
};

inline constexpr std::chrono::seconds slow_test_after{60};

struct ScheduleSettings {
  std::size_t threads = 1;
  bool fail_fast = false;
};

// The outcome after the worker was joined: a thread that failed after reporting success
// turns that success into a failure.
TestOutcome outcome_after_join(TestOutcome received, bool ended_with_failure);

// The tests of a run that its workers take themselves, in list order, each sending its result
// on the run's channel; the runner's thread only reads what they did.
class SelfServedTests {
 public:
  virtual ~SelfServedTests() = default;
  // When the test at `position` (below taken()) was taken; nothing while its taker has not
  // noted it yet.
  virtual std::optional<RunClock::TimePoint> taken_at(std::size_t position) = 0;
  // Lets the workers start the tests below `count` (their test_begins has been emitted); none
  // starts before.
  virtual void allow(std::size_t count) noexcept = 0;
  // No test is taken once this has returned.
  virtual void stop() noexcept = 0;
};

// What the runner's thread keeps of a test that a worker takes.
struct ListedTest {
  RunIndex index;
  TestDescriptor descriptor;
  // Reported as ignored when it begins, as a starter does, and skipped by the workers.
  bool ignored = false;
};

// The events of run_scheduled with several threads, for tests that workers take themselves:
// test_begins for the first settings.threads tests, then one after each test_finished, so the
// events read as when the runner starts each test; a test starts only after its test_begins,
// and the runner's thread handles every result there is per wake-up. A test's time-limit
// warning counts from when its worker started it.
std::error_code run_self_served(const std::vector<ListedTest>& tests,
                                const ScheduleSettings& settings, SelfServedTests& source,
                                ResultChannel& results, RunClock& clock, const EventSink& emit);

// Runs `tests` in order, at most settings.threads at a time, and emits test_begins, test_slow
// (several threads only) and test_finished for them; results are emitted in completion order.
// Returns the first error of `emit`, after which nothing more is started or emitted.
std::error_code run_scheduled(std::vector<IndexedCase> tests, const ScheduleSettings& settings,
                              TestStarter& starter, RunClock& clock, const EventSink& emit);

}  // namespace testrun
