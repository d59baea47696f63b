/*
 * Tests what happens to a single test on its way to a finished result: how its outcome is settled,
 * how failures and output are caught around its body, and on which thread it runs. Starters with a
 * new thread per test, reused workers and self-serving workers are run for real, with results
 * received through a shared channel, while creation functions that refuse put the fallback and
 * fatal paths under control. Many bodies record thread ids and names in local variables, so those
 * tests have to wait for the result before reading them.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "runner/capture/capture.hpp"
#include "runner/execution/reused_workers.hpp"
#include "runner/execution/worker.hpp"
#include "runner/notice/failure.hpp"
#include "runner/notice/notice.hpp"
#include "runner/notice/thread_name.hpp"
#include "runner/registry/bencher.hpp"
#include "support/descriptors.hpp"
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

// Gives each case the same place, tests/t.cpp:40:8, which the notices for thrown exceptions are
// expected to name.
TestCase dynamic_case(std::string name, std::function<TestEntryResult()> body) {
  TestCase c;
  c.desc.name = std::move(name);
  c.desc.source_path = "tests/t.cpp";
  c.desc.start_line = 40;
  c.desc.start_col = 8;
  c.testfn.kind = testrun::TestFunction::Kind::dynamic_test;
  c.testfn.dynamic_test_fn = std::move(body);
  return c;
}

using testrun::test_support::without_note;

TEST(SettleOutcome, FromExpectationFailureAndTime) {
  ExecTimeSettings enforced;
  // The second value of the pair is the limit that can fail a test; passing the first alone
  // changes no outcome in the table below.
  enforced.unit = {Duration::from_millis(50), Duration::from_millis(100)};
  enforced.fail_on_critical = true;
  ExecTimeSettings reported_only = enforced;
  reported_only.fail_on_critical = false;
  const Duration critical = Duration::from_millis(100);
  // One nanosecond under 100 ms, which together with critical shows that the limit itself already
  // counts as too late.
  const Duration below = Duration::from_nanos(99'999'999);

  const PanicExpectation none = PanicExpectation::not_expected();
  const PanicExpectation any = PanicExpectation::expected();
  const PanicExpectation text = PanicExpectation::expected_with_text("disk");
  const TestOutcome mismatch = TestOutcome::failed_with_message(
      "panic did not contain expected string\n      panic message: \"cpu on fire\"\n"
      " expected substring: \"disk\"");
  const TestOutcome no_panic = TestOutcome::failed_with_message("test did not panic as expected");

  struct Case {
    const char* what;
    PanicExpectation expectation;
    CaughtFailure caught;
    std::optional<Duration> time;
    std::optional<ExecTimeSettings> settings;
    TestOutcome expected;
  };
  // The last two rows settle precedence: a real failure is not relabelled as a timeout, but a test
  // that passes by failing as expected is still held to the limit.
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

  TestDescriptor integration;
  integration.kind = testrun::TestKind::integration;  // its limits are the defaults, far above
  // The same 100 ms is too long for the default kind but fine here, so the limits are chosen by
  // kind.
  EXPECT_EQ(testrun::settle_outcome(integration, std::nullopt, critical, enforced), TestOutcome::ok());
}

TEST(RunInProcess, BoundaryCatchesEveryKindOfFailure) {
  // Installed before any body prints, since the first row expects std::cout and std::cerr in
  // stdout_bytes, in the order written.
  testrun::install_output_capture();
  struct Case {
    const char* what;
    std::function<TestEntryResult()> body;
    TestOutcome outcome;
    std::string output;  // without the note
  };
  // Expected notices begin at the first ')' because the text before it holds the thread's details.
  // Exceptions without a place of their own are reported at the descriptor's; the raised failure
  // brings x.cpp:5:9.
  const std::string notice_at_test = ") panicked at tests/t.cpp:40:8:\n";
  const Case cases[] = {
      {"prints and passes",
       [] {
         std::cout << "to out " << 42 << '\n';
         std::cerr << "to err\n";
         return TestEntryResult::success();
       },
       TestOutcome::ok(), "to out 42\nto err\n"},
      {"returned error",
       [] { return TestEntryResult::failure("status 3"); }, TestOutcome::failed(), ""},
      {"raised failure",
       []() -> TestEntryResult { testrun::raise_failure("assertion failed", {"x.cpp", 5, 9}); },
       TestOutcome::failed(), ") panicked at x.cpp:5:9:\nassertion failed\n"},
      {"standard exception",
       []() -> TestEntryResult { throw std::runtime_error("disk on fire"); },
       TestOutcome::failed(), notice_at_test + "exception thrown: std::runtime_error: disk on fire\n"},
      {"anything else", []() -> TestEntryResult { throw 42; }, TestOutcome::failed(),
       notice_at_test + "exception thrown: a non-standard exception of type int\n"},
  };
  for (const Case& c : cases) {
    const FinishedTest done = testrun::run_in_process({7, dynamic_case("t", c.body)}, WorkerConfig{});
    EXPECT_EQ(done.index, 7u);
    EXPECT_EQ(done.outcome, c.outcome) << c.what;
    EXPECT_FALSE(done.exec_time) << c.what;
    const std::string output = without_note(done.stdout_bytes);
    if (output.starts_with("\nthread '")) {
      EXPECT_EQ(output.substr(output.find(')')), c.output) << c.what;
    } else {
      EXPECT_EQ(output, c.output) << c.what;
    }
  }
  // The capture set up for each run must be gone from this thread afterwards, even after a body
  // that threw.
  EXPECT_EQ(testrun::current_capture(), nullptr);
}

TEST(RunInProcess, ExpectedTextIsMatchedAgainstReturnedErrorsToo) {
  // Text matching is not limited to thrown failures: "disk is full" returned as an error contains
  // "disk" and so counts as the expected failure.
  TestCase c = dynamic_case("t", [] { return TestEntryResult::failure("disk is full"); });
  c.desc.panic_expectation = PanicExpectation::expected_with_text("disk");
  EXPECT_EQ(testrun::run_in_process({0, c}, WorkerConfig{}).outcome, TestOutcome::ok());
}

TEST(RunInProcess, TimesOnlyWithTimeSettingsAndCapturesOnlyWhenAsked) {
  testrun::install_output_capture();
  WorkerConfig timed;
  // The presence of settings is what turns timing on; their values play no part here.
  timed.time_settings = ExecTimeSettings{};
  timed.capture = true;
  const TestCase quiet = dynamic_case("t", [] { return TestEntryResult::success(); });
  EXPECT_TRUE(testrun::run_in_process({0, quiet}, timed).exec_time);

  WorkerConfig uncaptured;
  uncaptured.capture = false;
  const TestCase prints = dynamic_case("t", [] {
    std::cout << "straight out\n";
    return TestEntryResult::success();
  });
  std::string console;
  // The lambda ends the redirection of descriptor 1 before the checks below, so their messages
  // reach the real standard output. The text is read while the redirecting object still exists.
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
  c.testfn = testrun::TestFunction::static_benchmark([](testrun::Bencher& b) {
    // An empty body may well measure as 0 ns, so the checks below accept zero and only rule out
    // negative figures.
    b.iter([] {});
    return TestEntryResult::success();
  });
  WorkerConfig measure;
  measure.measure_benchmarks = true;
  const FinishedTest done = testrun::run_in_process({0, c}, measure);
  ASSERT_EQ(done.outcome.kind, TestOutcome::Kind::benchmarked);
  EXPECT_GE(done.outcome.bench.median_ns, 0.0);
  EXPECT_GE(done.outcome.bench.spread_ns, 0.0);
}

TEST(StackSize, PlainDecimalOrTwoMebibytes) {
  // 2,097,152 bytes, used when the value is unset or is not plain decimal digits with at most one
  // leading plus. Zero is accepted as given, and a number too large for std::size_t falls back
  // too.
  constexpr std::size_t fallback = 2 * 1024 * 1024;
  const std::pair<std::optional<std::string>, std::size_t> cases[] = {
      {std::nullopt, fallback}, {"65536", 65536},  {"+65536", 65536}, {"0", 0},
      {"", fallback},           {"+", fallback},   {"-5", fallback},  {"12k", fallback},
      {" 5", fallback},         {"++5", fallback}, {"99999999999999999999999", fallback},
  };
  for (const auto& [value, size] : cases) {
    EXPECT_EQ(testrun::parse_stack_size(value), size) << value.value_or("<unset>");
  }
}

// Runs one test through the real starter and returns its result.
FinishedTest start_and_receive(testrun::TestStarter& starter, TestCase test,
                               bool* had_thread = nullptr) {
  const auto results = std::make_shared<testrun::ResultChannel>();
  std::unique_ptr<testrun::WorkerHandle> worker = starter.start({3, std::move(test)}, results);
  // Waits with no time limit, so the result is in hand before the join; after that, locals written
  // by the test's body can be read by the caller.
  std::optional<FinishedTest> done = results->receive(std::nullopt);
  // A null handle means the starter ran or skipped the test on the calling thread, so there is
  // nothing to join.
  if (had_thread) *had_thread = worker != nullptr;
  if (worker) {
    EXPECT_FALSE(worker->join());
  }
  return std::move(*done);
}

TEST(ThreadTestStarter, WorkerThreadIsNamedAfterTheTest) {
  const std::string name = "module::a_rather_long_test_name";
  std::string full, os_name;
  std::thread::id where;
  testrun::ThreadTestStarter starter(WorkerConfig{});
  bool had_thread = false;
  const FinishedTest done = start_and_receive(starter, dynamic_case(name, [&] {
    full = testrun::current_thread_name();
    // Larger than the 16 bytes, terminator included, that Linux keeps for a thread name, which is
    // why only the first 15 characters, "module::a_rathe", are expected below.
    char buffer[32] = {};
    ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
    os_name = buffer;
    where = std::this_thread::get_id();
    return TestEntryResult::success();
  }), &had_thread);
  EXPECT_TRUE(had_thread);
  EXPECT_EQ(done.outcome, TestOutcome::ok());
  EXPECT_EQ(full, name);
  EXPECT_EQ(os_name, name.substr(0, 15));
  EXPECT_NE(where, std::this_thread::get_id());
}

// Has the shape of pthread_create and returns an error number instead of creating a thread. EAGAIN
// is taken as a passing shortage, on which both starters run the test on the calling thread.
int refuse_for_now(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }
// EPERM is no passing shortage, so the starters raise a failure instead of running the test.
int refuse_for_good(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EPERM; }
// Marks the running test as failed when called, and still returns an error so that no thread is
// expected.
int must_not_spawn(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
  ADD_FAILURE() << "a thread was started";
  return EPERM;
}

TEST(ThreadTestStarter, TemporaryRefusalRunsTheTestHere) {
  std::thread::id where;
  testrun::ThreadTestStarter starter(WorkerConfig{}, &refuse_for_now);
  bool had_thread = true;
  const FinishedTest done = start_and_receive(starter, dynamic_case("t", [&] {
    where = std::this_thread::get_id();
    return TestEntryResult::failure("x");
  }), &had_thread);
  EXPECT_FALSE(had_thread);
  EXPECT_EQ(done.index, 3u);
  EXPECT_EQ(done.outcome, TestOutcome::failed());
  EXPECT_EQ(where, std::this_thread::get_id());
}

TEST(ThreadTestStarter, OtherRefusalIsFatal) {
  testrun::ThreadTestStarter starter(WorkerConfig{}, &refuse_for_good);
  testrun::CaptureBuffer notice;
  // Collects the notice that raising the failure prints on this thread, both to keep it off the
  // console and to check its text.
  testrun::ScopedCapture capture(&notice);
  const auto results = std::make_shared<testrun::ResultChannel>();
  try {
    starter.start({0, dynamic_case("t", [] { return TestEntryResult::success(); })}, results);
    FAIL() << "no failure raised";
  } catch (const testrun::Failure& failure) {
    EXPECT_EQ(failure.message(), "failed to spawn thread to run test: Operation not permitted");
  }
  EXPECT_NE(notice.take().view().find("\nfailed to spawn thread to run test: Operation not permitted\n"),
            std::string::npos);
  EXPECT_FALSE(results->try_receive());
}

TEST(ThreadTestStarter, IgnoredTestsStartNoThread) {
  // The body would report a failure if it ran, which would show up against the expected ignored
  // outcome.
  TestCase ignored = dynamic_case("i", [] { return TestEntryResult::failure("ran"); });
  ignored.desc.ignore = true;
  WorkerConfig force;
  force.force_ignore = true;
  // Two ways to be ignored: by the test's own flag with a default configuration, and by
  // force_ignore on a test that carries no flag.
  for (const auto& [test, config] : {std::pair{ignored, WorkerConfig{}},
                                     std::pair{dynamic_case("f", [] { return TestEntryResult::failure("ran"); }), force}}) {
    testrun::ThreadTestStarter starter(config, &must_not_spawn);
    bool had_thread = true;
    const FinishedTest done = start_and_receive(starter, test, &had_thread);
    EXPECT_FALSE(had_thread);
    EXPECT_EQ(done.outcome, TestOutcome::ignored());
    EXPECT_FALSE(done.exec_time);
    EXPECT_EQ(done.stdout_bytes, "");
  }
}

TEST(ThreadTestStarter, LateResultAfterTheRunnerStoppedReadingIsAccepted) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  testrun::ThreadTestStarter starter(WorkerConfig{});
  // Only watches the channel: once the block below drops its shared pointer, the channel lives as
  // long as the worker holds it.
  std::weak_ptr<testrun::ResultChannel> channel;
  {
    const auto results = std::make_shared<testrun::ResultChannel>();
    channel = results;
    auto worker = starter.start({0, dynamic_case("late", [released] {
                                   released.wait();
                                   return TestEntryResult::success();
                                 })},
                                results);
    // Detached while the body still waits on released, so the send is certain to come after the
    // reader has let go.
    worker->detach();
  }
  EXPECT_FALSE(channel.expired());  // the running worker holds its end
  release.set_value();
  // The worker lets go of the channel only after its send went through.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!channel.expired() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(channel.expired());
}

}  // namespace

namespace {

TEST(ReusedWorkerStarter, AtMostSoManyWorkersEachNamedAfterItsTest) {
  testrun::ReusedWorkerStarter starter(WorkerConfig{}, 2);
  // Needs no lock, because start_and_receive waits for each test's result before the next one
  // starts.
  std::set<std::thread::id> threads;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "reused::t" + std::to_string(i);
    std::string seen;
    const FinishedTest done = start_and_receive(starter, dynamic_case(name, [&] {
      threads.insert(std::this_thread::get_id());
      seen = std::string(testrun::current_thread_name());
      return TestEntryResult::success();
    }));
    EXPECT_EQ(done.outcome, TestOutcome::ok());
    EXPECT_EQ(seen, name);
  }
  // Fewer than two is fine, as one worker can serve all six; more would mean threads are not being
  // reused within the limit.
  EXPECT_LE(threads.size(), 2u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST(ReusedWorkerStarter, RefusalsAsWithANewThreadPerTest) {
  testrun::ReusedWorkerStarter for_now(WorkerConfig{}, 2, &refuse_for_now);
  std::thread::id where;
  const FinishedTest done = start_and_receive(for_now, dynamic_case("t", [&] {
    where = std::this_thread::get_id();
    return TestEntryResult::success();
  }));
  EXPECT_EQ(done.outcome, TestOutcome::ok());
  EXPECT_EQ(where, std::this_thread::get_id());

  testrun::ReusedWorkerStarter for_good(WorkerConfig{}, 2, &refuse_for_good);
  testrun::CaptureBuffer notice;
  const testrun::ScopedCapture capture(&notice);
  const auto results = std::make_shared<testrun::ResultChannel>();
  EXPECT_THROW(for_good.start({0, dynamic_case("t", [] { return TestEntryResult::success(); })}, results),
               testrun::Failure);
  EXPECT_FALSE(results->try_receive());
}

}  // namespace

namespace {

struct SelfServedOutcome {
  std::vector<std::string> events;
  std::error_code error;
};

SelfServedOutcome run_on_workers(std::vector<TestCase> cases, std::size_t threads, std::size_t workers,
                                 bool fail_fast = false) {
  std::vector<IndexedCase> tests;
  std::vector<testrun::ListedTest> listed;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The descriptor is copied out before the next line moves the case away; swapping the two
    // would list moved-from descriptors.
    listed.push_back({i, cases[i].desc, cases[i].desc.ignore});
    tests.push_back({i, std::move(cases[i])});
  }
  const auto results = std::make_shared<testrun::ResultChannel>();
  // The fail_fast flag goes to the pool as well as to the run below, so that workers can stop the
  // taking on their own.
  testrun::SelfServingWorkers pool(WorkerConfig{}, std::move(tests), results, fail_fast);
  EXPECT_TRUE(pool.start(workers));
  testrun::SteadyRunClock clock;
  SelfServedOutcome out;
  out.error = testrun::run_self_served(listed, {threads, fail_fast}, pool, *results, clock,
                                       [&](const testrun::RunEvent& event) -> std::error_code {
    if (const auto* e = std::get_if<testrun::event::TestFinished>(&event)) {
      out.events.push_back(e->finished.descriptor.name + " " +
                           std::to_string(static_cast<int>(e->finished.outcome.kind)));
    }
    return {};
  });
  return out;
}

TEST(SelfServingWorkers, AtMostSoManyWorkersEachNamedAfterItsTest) {
  // Up to three bodies can run at the same moment, and they write to both threads and named.
  std::mutex seen_lock;
  std::set<std::thread::id> threads;
  std::map<std::string, std::string> named;
  std::vector<TestCase> cases;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "served::t" + std::to_string(i);
    // The name is captured by value, since the loop's variable is gone by the time a worker calls
    // the body.
    cases.push_back(dynamic_case(name, [&, name] {
      const std::lock_guard<std::mutex> lock(seen_lock);
      threads.insert(std::this_thread::get_id());
      named[name] = std::string(testrun::current_thread_name());
      return TestEntryResult::success();
    }));
  }
  // An ignored test still gets its finished event but its body does not run, hence 20 events and
  // only 19 entries in named.
  cases[3].desc.ignore = true;
  const SelfServedOutcome out = run_on_workers(cases, 3, 3);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.events.size(), 20u);
  EXPECT_EQ(std::count(out.events.begin(), out.events.end(), "served::t3 " +
                       std::to_string(static_cast<int>(TestOutcome::Kind::ignored))),
            1);
  EXPECT_LE(threads.size(), 3u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
  EXPECT_EQ(named.size(), 19u);
  for (const auto& [name, seen] : named) EXPECT_EQ(seen, name);
}

TEST(SelfServingWorkers, AFailureWithFailFastStopsTheTakingAtOnce) {
  // Atomic because the bodies count on a worker thread while the check reads it here.
  std::atomic<int> ran_after{0};
  std::vector<TestCase> cases{dynamic_case("fails", [] { return TestEntryResult::failure("x"); })};
  for (int i = 0; i < 5; ++i) {
    cases.push_back(dynamic_case("after" + std::to_string(i), [&] {
      ++ran_after;
      return TestEntryResult::success();
    }));
  }
  // One worker: it stops the taking itself, before the runner has seen the failure.
  const SelfServedOutcome out = run_on_workers(cases, 2, 1, true);
  EXPECT_EQ(out.events, (std::vector<std::string>{
                            "fails " + std::to_string(static_cast<int>(TestOutcome::Kind::failed))}));
  EXPECT_EQ(ran_after.load(), 0);
}

TEST(SelfServingWorkers, RefusalsOfTheFirstWorker) {
  const auto results = std::make_shared<testrun::ResultChannel>();
  testrun::SelfServingWorkers for_now(WorkerConfig{}, {{0, dynamic_case("t", [] { return TestEntryResult::success(); })}},
                                      results, false);
  // On a temporary refusal start reports false instead of throwing, and take_back then returns the
  // tests unrun, so that the caller can run them another way.
  EXPECT_FALSE(for_now.start(2, &refuse_for_now));
  const std::vector<IndexedCase> back = for_now.take_back();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].test.desc.name, "t");

  testrun::SelfServingWorkers for_good(WorkerConfig{}, {{0, dynamic_case("t", [] { return TestEntryResult::success(); })}},
                                       results, false);
  testrun::CaptureBuffer notice;
  const testrun::ScopedCapture capture(&notice);
  // A lasting refusal throws from start itself, and no result has been queued.
  EXPECT_THROW(for_good.start(2, &refuse_for_good), testrun::Failure);
  EXPECT_FALSE(results->try_receive());
}

}  // namespace
