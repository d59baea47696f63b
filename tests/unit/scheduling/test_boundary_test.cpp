/*
 * Checks how a test body's ending becomes a recorded result. settle_outcome is first called
 * directly with tables of expectation, caught failure, time and limits. run_in_process is then
 * given small cases that return, throw, skip, print, sleep or benchmark, and the FinishedTest it
 * hands back is compared field by field. What the worker does beyond running the body, such as
 * capturing, timing or measuring, is chosen through WorkerConfig.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "runner/capture/capture.hpp"
#include "runner/notice/failure.hpp"
#include "runner/notice/notice.hpp"
#include "runner/notice/thread_name.hpp"
#include "runner/registry/assert.hpp"
#include "runner/registry/bencher.hpp"
#include "runner/registry/session.hpp"
#include "runner/scheduling/test_boundary.hpp"
#include "support/descriptors.hpp"
#include "support/doubles.hpp"
#include "support/notices.hpp"

namespace {

using testrun::CaughtFailure;
using testrun::Duration;
using testrun::ExecTimeSettings;
using testrun::FinishedTest;
using testrun::IndexedCase;
using testrun::PanicExpectation;
using testrun::TestCase;
using testrun::TestDescriptor;
using testrun::TestEntryResult;
using testrun::TestOutcome;
using testrun::WorkerConfig;

using testrun::test_support::dynamic_case;

using testrun::test_support::without_note;

TEST(SettleOutcome, FromExpectationFailureAndTime) {
  // The pair holds a lower and a critical limit. Only the second one decides an outcome here, and
  // only while fail_on_critical is set. Descriptors left at their default kind are judged by these
  // unit limits.
  ExecTimeSettings enforced;
  enforced.unit = {Duration::from_millis(50), Duration::from_millis(100)};
  enforced.fail_on_critical = true;
  ExecTimeSettings reported_only = enforced;
  reported_only.fail_on_critical = false;
  const Duration critical = Duration::from_millis(100);
  // One nanosecond short of 100 ms, which is 100'000'000 ns. Together with the row at exactly 100
  // ms it fixes the limit as inclusive: reaching it is already too late.
  const Duration below = Duration::from_nanos(99'999'999);

  const PanicExpectation none = PanicExpectation::not_expected();
  const PanicExpectation any = PanicExpectation::expected();
  const PanicExpectation text = PanicExpectation::expected_with_text("disk");
  // The expected text is looked for as a substring: "disk" is found in "the disk is full" but not
  // in "cpu on fire", and the second case gives this message.
  const TestOutcome mismatch = TestOutcome::failed_with_message(
      "panic did not contain expected string\n      panic message: \"cpu on fire\"\n"
      " expected substring: \"disk\"");
  const TestOutcome no_panic = TestOutcome::failed_with_message("test did not panic as expected");

  // An empty caught means the body ended without a failure, an empty time that none was measured,
  // and empty settings that no limits apply.
  struct Case {
    const char* what;
    PanicExpectation expectation;
    CaughtFailure caught;
    std::optional<Duration> time;
    std::optional<ExecTimeSettings> settings;
    TestOutcome expected;
  };
  // The expectation is settled first, and the time can then only turn a pass into a timeout. An
  // expected "boom" at 100 ms passes the expectation and ends as timed_out, while an unexpected
  // "boom" at the same time stays failed.
  const Case cases[] = {
      {"passes", none, std::nullopt, std::nullopt, std::nullopt, TestOutcome::ok()},
      {"fails", none, "boom", std::nullopt, std::nullopt, TestOutcome::failed()},
      {"must fail and does", any, "boom", std::nullopt, std::nullopt, TestOutcome::ok()},
      {"must fail but passes", any, std::nullopt, std::nullopt, std::nullopt, no_panic},
      {"text contained", text, "the disk is full", std::nullopt, std::nullopt, TestOutcome::ok()},
      {"text missing", text, "cpu on fire", std::nullopt, std::nullopt, mismatch},
      {"text but passes", text, std::nullopt, std::nullopt, std::nullopt, no_panic},
      {"at the critical time", none, std::nullopt, critical, enforced, TestOutcome::timed_out()},
      {"just below it", none, std::nullopt, below, enforced, TestOutcome::ok()},
      {"only reported", none, std::nullopt, critical, reported_only, TestOutcome::ok()},
      {"late failure stays failed", none, "boom", critical, enforced, TestOutcome::failed()},
      {"late must-fail pass", any, "boom", critical, enforced, TestOutcome::timed_out()},
  };
  for (const Case& c : cases) {
    TestDescriptor desc;
    desc.panic_expectation = c.expectation;
    EXPECT_EQ(testrun::settle_outcome(desc, c.caught, c.time, c.settings), c.expected) << c.what;
  }

  // The limits are picked by the descriptor's kind: the 100 ms that times out a test in the table
  // above passes here under the same settings.
  TestDescriptor integration;
  integration.kind = testrun::TestKind::integration;  // its limits are the defaults, far above
  EXPECT_EQ(testrun::settle_outcome(integration, std::nullopt, critical, enforced), TestOutcome::ok());
}

TEST(RunInProcess, BoundaryCatchesEveryKindOfFailure) {
  // Comes before any body runs, since the first case expects its std::cout and std::cerr text in
  // the result.
  testrun::install_output_capture();
  struct Case {
    const char* what;
    std::function<TestEntryResult()> body;
    TestOutcome outcome;
    std::string output;  // without the note
    std::string failure_message;
  };
  // A thrown exception carries no source position, so its notice names the test's own.
  // raise_failure is handed a position, and its row expects x.cpp:5:9 instead.
  const std::string notice_at_test = ") panicked at tests/t.cpp:40:8:\n";
  const Case cases[] = {
      {"prints and passes",
       [] {
         // Both streams end up in the one stdout_bytes, in the order they were written.
         std::cout << "to out " << 42 << '\n';
         std::cerr << "to err\n";
         return TestEntryResult::success();
       },
       TestOutcome::ok(), "to out 42\nto err\n", ""},
      {"returned error",
       [] { return TestEntryResult::failure("status 3"); }, TestOutcome::failed(), "", "status 3"},
      {"raised failure",
       []() -> TestEntryResult { testrun::raise_failure("assertion failed", {"x.cpp", 5, 9}); },
       TestOutcome::failed(), ") panicked at x.cpp:5:9:\nassertion failed\n", "assertion failed"},
      {"standard exception",
       []() -> TestEntryResult { throw std::runtime_error("disk on fire"); },
       TestOutcome::failed(), notice_at_test + "exception thrown: std::runtime_error: disk on fire\n",
       "exception thrown: std::runtime_error: disk on fire"},
      {"anything else", []() -> TestEntryResult { throw 42; }, TestOutcome::failed(),
       notice_at_test + "exception thrown: a non-standard exception of type int\n",
       "exception thrown: a non-standard exception of type int"},
  };
  for (const Case& c : cases) {
    // A nonzero index shows that the number is carried through to the result and not left at a
    // default.
    const FinishedTest done = testrun::run_in_process({7, dynamic_case("t", c.body)}, WorkerConfig{});
    EXPECT_EQ(done.index, 7u);
    EXPECT_EQ(done.outcome, c.outcome) << c.what;
    EXPECT_FALSE(done.exec_time) << c.what;
    EXPECT_EQ(done.failure_message, c.failure_message) << c.what;
    const std::string output = without_note(done.stdout_bytes);
    // A notice opens with the thread's name and a number in parentheses, which differs between
    // runs. The comparison therefore starts at the first ')': "\nthread 't' (7) panicked at ..."
    // is compared from ") panicked at ...".
    if (output.starts_with("\nthread '")) {
      EXPECT_EQ(output.substr(output.find(')')), c.output) << c.what;
    } else {
      EXPECT_EQ(output, c.output) << c.what;
    }
  }
  // Whichever way the bodies ended, no capture may stay current, or it would go on taking output
  // that belongs to no test.
  EXPECT_EQ(testrun::current_capture(), nullptr);
}

TEST(RunInProcess, ASkipIsIgnoredWithItsReasonWhateverTheTestExpected) {
  // A null reason selects the skip without arguments. Neither path returns a value, because skip
  // leaves the body by throwing.
  const auto skips = [](const char* reason) {
    return [reason]() -> TestEntryResult {
      if (reason != nullptr) testrun::skip(reason);
      testrun::skip();
    };
  };
  // declared_message is put in the descriptor before the run, and message is what the finished
  // descriptor must hold afterwards.
  struct Case {
    const char* what;
    PanicExpectation expectation;
    std::optional<std::string> declared_message;
    std::function<TestEntryResult()> body;
    TestOutcome outcome;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"with a reason", PanicExpectation::not_expected(), std::nullopt, skips("no device"), TestOutcome::ignored(), "no device"},
      {"without one: the declared reason stays", PanicExpectation::not_expected(), "declared", skips(nullptr), TestOutcome::ignored(), "declared"},
      {"a reason replaces the declared one", PanicExpectation::not_expected(), "declared", skips("found"), TestOutcome::ignored(), "found"},
      {"in a test that must fail", PanicExpectation::expected(), std::nullopt, skips("r"), TestOutcome::ignored(), "r"},
      {"in a test that must fail with a text", PanicExpectation::expected_with_text("r"), std::nullopt, skips("r"),
       TestOutcome::ignored(), "r"},
      {"caught by the test",
       PanicExpectation::not_expected(),
       std::nullopt,
       [] {
         // Swallowing the exception does not undo the skip. The body goes on to return success,
         // yet the outcome is still ignored, with the reason kept.
         try {
           testrun::skip("caught");
         } catch (...) {
         }
         return TestEntryResult::success();
       },
       TestOutcome::ignored(),
       "caught"},
      {"after a failed check",
       PanicExpectation::not_expected(),
       std::nullopt,
       []() -> TestEntryResult {
         // This check records its failure without leaving the body, so the skip below is reached.
         // The recorded failure wins, and the reason "late" is dropped.
         TESTRUN_EXPECT(false);
         testrun::skip("late");
       },
       TestOutcome::failed(),
       std::nullopt},
      {"after a failure the test caught",
       PanicExpectation::expected(),
       std::nullopt,
       []() -> TestEntryResult {
         // Unlike a failed check, a raised failure that the body catches itself leaves nothing
         // behind, so the skip that follows decides the outcome.
         try {
           testrun::raise_failure("caught");
         } catch (const testrun::Failure&) {
         }
         testrun::skip("skipped");
       },
       TestOutcome::ignored(),
       "skipped"},
  };
  for (const Case& c : cases) {
    TestCase test = dynamic_case("t", c.body);
    test.desc.panic_expectation = c.expectation;
    test.desc.ignore_message = c.declared_message;
    const FinishedTest done = testrun::run_in_process({0, test}, WorkerConfig{});
    EXPECT_EQ(done.outcome, c.outcome) << c.what;
    // The reason is read from the descriptor in the result, which is where a skip's reason
    // replaces the declared one.
    EXPECT_EQ(done.descriptor.ignore_message, c.message) << c.what;
  }
}

TEST(RunInProcess, ExpectedTextIsMatchedAgainstReturnedErrorsToo) {
  // Nothing is thrown here: the returned message takes the same path as a caught one, and "disk"
  // is found in "disk is full".
  TestCase c = dynamic_case("t", [] { return TestEntryResult::failure("disk is full"); });
  c.desc.panic_expectation = PanicExpectation::expected_with_text("disk");
  EXPECT_EQ(testrun::run_in_process({0, c}, WorkerConfig{}).outcome, TestOutcome::ok());
}

TEST(RunInProcess, TimesOnlyWithTimeSettingsAndCapturesOnlyWhenAsked) {
  testrun::install_output_capture();
  WorkerConfig timed;
  // Default settings are enough to have exec_time filled in: what counts is that they are present,
  // not which limits they hold.
  timed.time_settings = ExecTimeSettings{};
  timed.capture = true;
  const TestCase quiet = dynamic_case("t", [] { return TestEntryResult::success(); });
  EXPECT_TRUE(testrun::run_in_process({0, quiet}, timed).exec_time);
  // The engine's document has every test's time, measured whatever the settings.
  const TestCase sleeps = dynamic_case("t", [] {
    // sleep_for waits at least the time asked for, so 2 ms is a sure lower bound. No upper bound
    // is checked, since a busy machine may take far longer.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return TestEntryResult::success();
  });
  const FinishedTest untimed = testrun::run_in_process({0, sleeps}, WorkerConfig{});
  EXPECT_FALSE(untimed.exec_time);
  EXPECT_GE(untimed.elapsed, Duration::from_millis(2));

  WorkerConfig uncaptured;
  uncaptured.capture = false;
  const TestCase prints = dynamic_case("t", [] {
    std::cout << "straight out\n";
    return TestEntryResult::success();
  });
  std::string console;
  // The inner scope keeps descriptor 1 redirected for this one run only. The text has to be read
  // while out is alive, and the checks on it come after the scope has ended.
  const FinishedTest done = [&] {
    const testrun::test_support::CapturedDescriptor out(1);
    EXPECT_TRUE(out.ok());
    FinishedTest finished = testrun::run_in_process({0, prints}, uncaptured);
    console = out.text();
    return finished;
  }();
  EXPECT_EQ(done.stdout_bytes, "");
  EXPECT_EQ(console, "straight out\n");
}

TEST(RunInProcess, MeasuredBenchmarkReportsMedianAndSpread) {
  TestCase c;
  c.desc.name = "bench";
  // The measured body is empty, so a median or spread of zero is legitimate and the checks below
  // ask only for values that are not negative.
  c.testfn = testrun::TestFunction::static_benchmark([](testrun::Bencher& b) {
    b.iter([] {});
    return TestEntryResult::success();
  });
  WorkerConfig measure;
  measure.measure_benchmarks = true;
  const FinishedTest done = testrun::run_in_process({0, c}, measure);
  // Stops the test on any other kind, since the bench figures mean something only for a
  // benchmarked outcome.
  ASSERT_EQ(done.outcome.kind, TestOutcome::Kind::benchmarked);
  EXPECT_GE(done.outcome.bench.median_ns, 0.0);
  EXPECT_GE(done.outcome.bench.spread_ns, 0.0);
}

}  // namespace
