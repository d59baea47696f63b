#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <optional>
#include <system_error>
#include <vector>

#include "runner/options/run_settings.hpp"
#include "runner/records/run_records.hpp"
#include "runner/scheduling/channel.hpp"
#include "runner/selection/selection.hpp"

namespace testrun {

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

// A way of getting the tests of a run executed: a new thread per test, reused workers, a
// process per test. It holds the tests from its construction, in run order, and names them by
// position in that order; each result goes to the run's channel. run_scheduled alone decides
// when a test may start and what becomes of its result.
class Executor {
 public:
  virtual ~Executor() = default;
  // The tests below `count` may start: their test_begins has been emitted. Called once per
  // round of begins, with a `count` that only grows. Ignored tests are the scheduler's to
  // report: an executor never runs them. A result may arrive before this returns.
  virtual void allow(std::size_t count) = 0;
  // When the test at `position` started, or nothing while that is not known (yet).
  virtual std::optional<RunClock::TimePoint> started_at(std::size_t position) = 0;
  // Once the result of the test at `position` has arrived: waits for what ran it to end and
  // takes back what it held. Nothing can come of that for the result: the test boundary
  // catches all that a test raises, whatever runs it.
  virtual void join(std::size_t position) = 0;
  // No test starts once this has returned; those still running finish on their own, and
  // their results are never read.
  virtual void stop() noexcept = 0;
  // Once the failed test at `position` was joined: starts it again, afresh. False when this
  // executor cannot.
  virtual bool rerun(std::size_t /*position*/) { return false; }
  // The test at `position`, named `test`, whose result has not arrived, is over its time limit:
  // ends the run as a crash does, with `reason` (which outlives the process), where this
  // executor can stop it. Returns when the test has finished meanwhile (its result is on its
  // way), and at once where the executor ends such a test itself.
  virtual void over_time_limit(std::size_t /*position*/, std::string_view /*test*/, const std::string& /*reason*/) {}
};

// What the runner arranges around a kind of executor, known before one is made: each executor
// states its own as `traits`.
struct ExecutorTraits {
  // Its tests run in this process, so that a spare output block a capture gives up can come back.
  bool shares_memory = true;
  // A test's result line goes to the console in one write, not piece by piece as it is made.
  bool gathers_result_lines = false;
  // It forks its tests' processes from a process of one thread: its launchers are forked as the
  // run starts, and it makes the interruption thread itself once they are.
  bool forks_from_one_thread = false;
  // Its results follow one another within microseconds when tests are short, so the runner
  // looks for the next for a while before it sleeps: cheaper than being woken for each.
  bool results_follow_closely = false;
};

inline constexpr std::chrono::seconds slow_test_after{60};

struct ScheduleSettings {
  std::size_t threads = 1;
  bool fail_fast = false;
  std::uint32_t retries = 0;  // further attempts of a failed test
};

// What the scheduler keeps of a test while its executor holds it; executors take its limit
// from here too.
struct ScheduledTest {
  RunIndex index;
  TestDescriptor descriptor;
  // Reported as ignored when it begins, and never handed to an executor to run.
  bool ignored = false;
  // How long it may run, counted from its start; none without a limit.
  std::optional<TimeLimit> limit{};
};

// How the scheduled tests are run.
struct ScheduleFrom {
  bool force_ignore = false;  // every test is ignored (--bench without --test)
  std::optional<TimeLimit> run_limit{};  // for tests that declare none
  bool measured = false;  // the benchmarks are measured
};

// The scheduler's view of `tests`, each test's limit resolved: its own where it declares one,
// else the run's. A limit bounds one run of a test's function. A measured benchmark calls its
// routine as often as its measurement needs, which the runner decides: it may take what its
// measurement takes when each call takes the limit (longest_measurement), and its messages give
// the limit of one call.
std::vector<ScheduledTest> scheduled_tests(const std::vector<IndexedCase>& tests, const ScheduleFrom& from);

// The failure message of a test over `limit`.
std::string timed_out_message(const TimeLimit& limit);

// Runs `tests` on `executor`, at most settings.threads at a time, in order: emits test_begins
// for each before it may start (for all that a wake-up begins, then allows them), test_slow
// for a test that has run for 60 seconds (several threads only; once per test, counted from
// when it started) and test_finished for each result, in the order they arrive. With fail-fast
// a failure stops the run: tests still running are neither waited for nor reported. Returns the
// first error of `emit`, after which nothing more starts or is emitted.
std::error_code run_scheduled(const std::vector<ScheduledTest>& tests,
                              const ScheduleSettings& settings, Executor& executor,
                              ResultChannel& results, RunClock& clock, const EventSink& emit);

}  // namespace testrun
