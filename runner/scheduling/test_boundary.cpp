#include "runner/scheduling/test_boundary.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <string_view>
#include <utility>

#include "runner/capture/capture.hpp"
#include "runner/capture/console_line.hpp"
#include "runner/ending/crash_hook.hpp"
#include "runner/ending/running_tests.hpp"
#include "runner/notice/failure.hpp"
#include "runner/notice/thread_name.hpp"
#include "runner/options/run_settings.hpp"
#include "runner/registry/assert.hpp"
#include "runner/registry/bencher.hpp"
#include "runner/registry/render.hpp"
#include "runner/registry/session.hpp"
#include "runner/scheduling/thread_end.hpp"
#include "runner/text/write_all.hpp"

namespace testrun {
namespace {

constexpr std::size_t os_thread_name_limit = 15;  // bytes, without the terminating NUL

// Nothing wrote a notice for an exception that is not a Failure; the test's own location
// stands in for the throw.
std::string exception_failure(const TestDescriptor& desc, std::string message) {
  write_failure_notice(location_of(desc), message);
  return message;
}

BenchSamples summarize(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  const std::size_t middle = samples.size() / 2;
  const double median = samples.size() % 2 == 1 ? samples[middle]
                                                 : (samples[middle - 1] + samples[middle]) / 2;
  return {median, samples.back() - samples.front()};
}

TestEntryResult call_entry(const TestFunction& fn, std::optional<BenchSamples>& measured,
                           bool measure) {
  using Kind = TestFunction::Kind;
  switch (fn.kind) {
    case Kind::static_test: return fn.test();
    case Kind::dynamic_test: return fn.dynamic_test_fn();
    case Kind::static_benchmark:
    case Kind::dynamic_benchmark: {
      Bencher bencher(measure ? Bencher::Mode::measure : Bencher::Mode::single);
      TestEntryResult result =
          fn.kind == Kind::static_benchmark ? fn.benchmark(bencher) : fn.dynamic_bench_fn(bencher);
      if (measure) measured = summarize(bencher.samples_ns());
      return result;
    }
  }
  return TestEntryResult::success();
}

// Short enough for the string's own buffer: stating it allocates nothing.
constexpr const char* out_of_memory = "out of memory";

// The failure boundary around the entry call. Failed non-fatal checks fail the test at its
// end, before any failure that ended it. The test's thread_local objects go inside it, except
// in a child the test forked, which ends at once (its parent's objects are the parent's):
// `forked` tells the caller so, from the one look at the process this takes.
CaughtFailure run_entry(const TestCase& test, std::optional<BenchSamples>& measured, bool measure,
                        pid_t process, bool& forked) {
  const FailedChecks checks;
  const TestThreadLocals thread_locals;
  CaughtFailure ended;
  try {
    try {
      TestEntryResult result = call_entry(test.testfn, measured, measure);
      if (!result.is_success()) ended = result.error();
    } catch (const Failure& failure) {
      ended = failure.message();
    } catch (const detail::SkipRequest&) {
      // The session holds the skip.
    } catch (...) {
      if (ending_thread()) throw;  // the unwinding must go all the way
      ended = exception_failure(test.desc, "exception thrown: " + current_exception_text());
    }
    forked = ::getpid() != process;
    if (!forked) {
      if (std::optional<std::string> destroyed = thread_locals.destroy(test.desc)) {
        ended = ended ? *ended + "\n" + *destroyed : std::move(destroyed);
      }
    }
    std::optional<std::string> failed = checks.summary();
    if (!failed) return ended;
    if (ended) *failed += "\n" + *ended;
    return failed;
  } catch (const std::bad_alloc&) {
    // Not even the failure's report could be made.
    forked = ::getpid() != process;
    return CaughtFailure(out_of_memory);
  }
}

// A child forked in the test has come back to the runner. Everything past this point (the
// channel, the report, locks another thread held at the fork) belongs to the parent, so it
// ends here, with the test's verdict as its status and its captured output dropped.
[[noreturn]] void end_forked_child(const TestDescriptor& desc, const CaughtFailure& caught) {
  const bool passed = !settle_outcome(desc, caught, std::nullopt, std::nullopt).counts_as_failure();
  flush_console_line();
  ::_exit(passed ? 0 : 101);
}

void name_os_thread(const std::string& name, std::string* named_now) {
  const std::string_view shortened = std::string_view(name).substr(0, os_thread_name_limit);
  if (named_now != nullptr && *named_now == shortened) return;
  char text[os_thread_name_limit + 1] = {};
  shortened.copy(text, shortened.size());
  ::pthread_setname_np(::pthread_self(), text);
  if (named_now != nullptr) *named_now = shortened;
}

// The runner's own set-up of a test ran out of memory: the test fails without running.
FinishedTest out_of_memory_result(IndexedCase test) noexcept {
  return FinishedTest{test.index, std::move(test.test.desc),
                      TestOutcome::failed_with_message(out_of_memory), std::nullopt, {}};
}

// A skip ends the test as ignored with its reason, whatever the test expected; a check that
// failed before it still fails the test.
TestOutcome skipped_outcome(TestDescriptor& desc, const TestSession::Skip& skip, const CaughtFailure& caught) {
  if (caught) return TestOutcome::failed();
  if (skip.reason) desc.ignore_message = skip.reason;
  return TestOutcome::ignored();
}

void note_kept_directory(const std::string& path, CaptureBuffer* capture) {
  const std::string note = "note: the test's temporary directory is kept: " + path + "\n";
  if (capture != nullptr) {
    (void)capture->append(note);
  } else {
    (void)write_all(STDERR_FILENO, note);
  }
}

}  // namespace

FinishedTest run_named_on_this_thread(IndexedCase test, const WorkerConfig& config,
                                      WorkerThread* thread) {
  std::optional<ThreadNameScope> named;
  try {
    named.emplace(test.test.desc.name);
    name_os_thread(test.test.desc.name, thread != nullptr ? &thread->os_name : nullptr);
  } catch (const std::bad_alloc&) {
    // The runner's own set-up; the test's allocations fail inside its boundary.
    return out_of_memory_result(std::move(test));
  }
  if (thread != nullptr) return run_in_process(std::move(test), config, thread->process);
  return run_in_process(std::move(test), config);
}

void run_test_on_this_thread(IndexedCase test, const WorkerConfig& config, ResultChannel& results,
                             ResultChannel::Slot slot) {
  const ThreadEndDelivery on_thread_end(
      [&](FinishedTest&& finished) { results.send(std::move(slot), std::move(finished)); });
  // Apart, so that the slot is still there for a delivery on the way.
  FinishedTest finished = run_named_on_this_thread(std::move(test), config);
  results.send(std::move(slot), std::move(finished));
}

TestOutcome settle_outcome(const TestDescriptor& desc, const CaughtFailure& caught,
                           const std::optional<Duration>& exec_time,
                           const std::optional<ExecTimeSettings>& time_settings) {
  using Expect = PanicExpectation::Kind;
  const PanicExpectation& expectation = desc.panic_expectation;
  TestOutcome outcome = TestOutcome::ok();
  if (expectation.kind == Expect::not_expected) {
    if (caught) outcome = TestOutcome::failed();
  } else if (!caught) {
    outcome = TestOutcome::failed_with_message("test did not panic as expected");
  } else if (expectation.kind == Expect::expected_with_text &&
             caught->find(expectation.text) == std::string::npos) {
    outcome = TestOutcome::failed_with_message(
        "panic did not contain expected string\n      panic message: \"" + *caught +
        "\"\n expected substring: \"" + expectation.text + "\"");
  }
  if (outcome.kind == TestOutcome::Kind::ok && time_settings && time_settings->fail_on_critical &&
      exec_time && *exec_time >= time_settings->limits_for(desc.kind).critical) {
    outcome = TestOutcome::timed_out();
  }
  return outcome;
}

// A test that ended its thread fails; what it captured so far is its output.
FinishedTest thread_ended_result(const IndexedCase& test, CaptureBuffer& buffer) {
  const std::string message = "the test ended its thread (pthread_exit or pthread_cancel)";
  write_failure_notice(location_of(test.test.desc), message);
  return FinishedTest{test.index, test.test.desc,
                      settle_outcome(test.test.desc, message, std::nullopt, std::nullopt),
                      std::nullopt, buffer.close()};
}

FinishedTest run_in_process(IndexedCase test, const WorkerConfig& config,
                            std::optional<pid_t> process) {
  // Shared with the threads the test starts through start_thread.
  std::shared_ptr<CaptureBuffer> buffer;
  std::shared_ptr<TestSession> session;
  try {
    buffer = std::make_shared<CaptureBuffer>(
        config.capture && config.spare_output ? config.spare_output->take() : OutputBytes());
    session = std::make_shared<TestSession>(test.test.desc.name);
  } catch (const std::bad_alloc&) {
    return out_of_memory_result(std::move(test));
  }
  std::optional<Duration> exec_time;
  Duration elapsed;
  CaughtFailure caught;
  std::optional<BenchSamples> measured;
  bool forked = false;
  {
    // Stops capturing on leaving, also when capture was off; an unfinished console line is
    // written out before the result goes.
    const ScopedConsoleLine console_line(config.gather_console_lines);
    ScopedCapture capturing(config.capture ? buffer.get() : nullptr);
    const RunningTestScope running(test.test.desc);
    const TestSession::Scope in_session(*session);
    using Clock = std::chrono::steady_clock;
    // Always measured, for the engine's document; reported as exec_time only when asked for.
    const Clock::time_point started = Clock::now();
    if (!process) process = ::getpid();
    try {
      caught = run_entry(test.test, measured, config.measure_benchmarks, *process, forked);
    } catch (...) {
      // Only the unwinding that ends the thread leaves the boundary. The runner's own thread
      // cannot end: that is a crash of the test.
      if (!ThreadEndDelivery::available()) {
        CrashHook::end_process(
            "the test ended the runner's own thread (pthread_exit or pthread_cancel)");
      }
      ThreadEndDelivery::deliver(thread_ended_result(test, *buffer));
      throw;
    }
    if (forked) end_forked_child(test.test.desc, caught);
    elapsed = Duration::from_chrono(Clock::now() - started);
    if (config.time_settings) exec_time = elapsed;
  }
  restore_output_capture();
  TestOutcome outcome = settle_outcome(test.test.desc, caught, exec_time, config.time_settings);
  if (measured && outcome.kind == TestOutcome::Kind::ok) outcome = TestOutcome::benchmarked(*measured);
  if (std::optional<std::string> failed = session->failed_expectation()) {
    outcome = TestOutcome::failed_with_message(std::move(*failed));
  }
  if (const std::optional<TestSession::Skip> skip = session->skipped()) {
    outcome = skipped_outcome(test.test.desc, *skip, caught);
  }
  if (const std::optional<std::string> kept = session->finish(outcome.counts_as_failure())) {
    if (outcome.counts_as_failure()) note_kept_directory(*kept, config.capture ? buffer.get() : nullptr);
  }
  // Later output of threads the test started is no longer its own.
  FinishedTest finished{test.index, std::move(test.test.desc), std::move(outcome), exec_time,
                        buffer->close(), elapsed, std::move(caught).value_or("")};
  finished.properties = session->properties();
  return finished;
}

}  // namespace testrun
