/*
 * Runs small tests through both executors, the one that starts a thread per test and the one that
 * reuses workers, and checks results, threads, captured output, retries and stopping. Cases go
 * into make_executor, which numbers them, and finished tests come back through a shared
 * ResultChannel. run_all puts the real scheduler in between, while start_and_receive and several
 * tests call allow, receive and join by hand. Thread creation is a parameter, so a test can have
 * it refused without straining the system. Calls such as started_at and join take a test's
 * position from 0, whereas a result carries its index, which make_executor sets to the position
 * plus 3.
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
#include "runner/threads/new_thread_per_test.hpp"
#include "runner/threads/reused_workers.hpp"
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

// Takes the place of pthread_create, which returns its error number instead of setting errno.
// EAGAIN is the refusal an executor has to survive by running the test on the calling thread.
int refuse_for_now(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }
// An error other than EAGAIN, which must end the run; its system text, "Operation not permitted",
// is what OtherRefusalIsFatal looks for.
int refuse_for_good(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EPERM; }
// Records a failure when called, and still returns an error so that the caller does not go on with
// a pthread_t that was never filled in.
int must_not_spawn(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
  ADD_FAILURE() << "a thread was started";
  return EPERM;
}

// The two executors the runner chooses from, over the same tests.
enum class Way { new_thread, reused };
// Goes into the failure messages, since most tests loop over both executors and a bare failure
// would not tell which one it was.
const char* name_of(Way way) { return way == Way::new_thread ? "a new thread per test" : "reused workers"; }

// The worker count and fail_fast reach only the reused workers. A new thread per test takes
// neither, so a test about them has to ask for Way::reused.
std::unique_ptr<testrun::Executor> make_executor(Way way, std::vector<TestCase> cases,
                                                 const std::shared_ptr<testrun::ResultChannel>& results,
                                                 std::size_t workers = 2, bool fail_fast = false,
                                                 testrun::SpawnThread spawn = &::pthread_create,
                                                 WorkerConfig config = {}) {
  std::vector<IndexedCase> tests;
  // Indexes start at 3, so a result's index differs from its test's position: position 0 reports
  // index 3. An executor that mixed up the two would fail the index checks.
  for (std::size_t i = 0; i < cases.size(); ++i) tests.push_back({i + 3, std::move(cases[i])});
  if (way == Way::new_thread) {
    return std::make_unique<testrun::NewThreadPerTest>(config, std::move(tests), results, spawn);
  }
  return std::make_unique<testrun::ReusedWorkers>(config, std::move(tests), results, workers,
                                                  fail_fast, spawn);
}

// Every finished test of a run through the scheduler, in the order reported.
std::vector<FinishedTest> run_all(Way way, std::vector<TestCase> cases, std::size_t threads,
                                  std::size_t workers, bool fail_fast = false,
                                  testrun::SpawnThread spawn = &::pthread_create,
                                  std::uint32_t retries = 0) {
  // Filled before the cases are moved into the executor below, and with the same i + 3, because
  // scheduler and executor have to agree on each test's index.
  std::vector<testrun::ScheduledTest> scheduled;
  for (std::size_t i = 0; i < cases.size(); ++i) scheduled.push_back({i + 3, cases[i].desc, cases[i].desc.ignore});
  const auto results = std::make_shared<testrun::ResultChannel>();
  WorkerConfig config;
  // The executor learns only whether a failure may be run again; the number of retries goes to the
  // scheduler with its options.
  config.rerun_failures = retries > 0;
  const auto executor = make_executor(way, std::move(cases), results, workers, fail_fast, spawn, config);
  testrun::SteadyRunClock clock;
  std::vector<FinishedTest> finished;
  const std::error_code error = testrun::run_scheduled(
      scheduled, {threads, fail_fast, retries}, *executor, *results, clock, [&](testrun::RunEvent&& event) -> std::error_code {
        // Other events are dropped. The result can be moved out because the event is handed over
        // as an rvalue, and the empty error code returned below means that reporting went well.
        if (auto* e = std::get_if<testrun::event::TestFinished>(&event)) finished.push_back(std::move(e->finished));
        return {};
      });
  EXPECT_FALSE(error);
  return finished;
}

// The one test of a run, started and received without the scheduler.
FinishedTest start_and_receive(Way way, TestCase test, testrun::SpawnThread spawn = &::pthread_create,
                               WorkerConfig config = {}) {
  // With a spawn that refuses for now, the test has run on this thread before receive is reached,
  // so its result is already waiting in the channel.
  const auto results = std::make_shared<testrun::ResultChannel>();
  const auto executor = make_executor(way, {std::move(test)}, results, 2, false, spawn, std::move(config));
  executor->allow(1);
  // No deadline is given, so a result that never arrives hangs here instead of failing.
  std::optional<FinishedTest> done = results->receive(std::nullopt);
  EXPECT_TRUE(executor->started_at(0));
  // Joined only after the result was received, by position 0 and not by index 3.
  executor->join(0);
  return std::move(*done);
}

// Waits until `done` holds, for at most ten seconds.
template <class Condition>
bool eventually(Condition done) {
  // The steady clock keeps a change of the system time from shortening or stretching the wait.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the clock, so one that already holds returns true without a
  // sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Each test notes its thread's id, the runner's name for the thread and the system's name, and the
// notes are compared once the run is over.
TEST(Executors, EachTestOnAThreadNamedAfterIt) {
  struct Case {
    Way way;
    std::size_t tests, threads, workers;
  };
  // One thread: reused workers stand in for a new thread per test there too.
  for (const Case& c : {Case{Way::new_thread, 6, 1, 1}, Case{Way::new_thread, 20, 3, 3}, Case{Way::reused, 6, 1, 1},
                        Case{Way::reused, 2, 2, 2}, Case{Way::reused, 20, 3, 3}}) {
    // Guards both containers below, which tests on several threads fill at the same time.
    std::mutex seen_lock;
    std::set<std::thread::id> threads;
    std::map<std::string, std::pair<std::string, std::string>> named;  // full and system names
    std::vector<TestCase> cases;
    for (std::size_t i = 0; i < c.tests; ++i) {
      // Longer than a system thread name can be, so the cut is exercised. All these tests share
      // the system name "module::a_rathe"; only the runner's own name tells them apart.
      const std::string name = "module::a_rather_long_test_name_" + std::to_string(i);
      // The name is captured by value because the loop's string is gone by the time the test runs;
      // the rest outlives the run and is captured by reference.
      cases.push_back(dynamic_case(name, [&, name] {
        char os_name[32] = {};
        ::pthread_getname_np(::pthread_self(), os_name, sizeof os_name);
        const std::lock_guard<std::mutex> lock(seen_lock);
        threads.insert(std::this_thread::get_id());
        named[name] = {std::string(testrun::current_thread_name()), os_name};
        return TestEntryResult::success();
      }));
    }
    // The fourth case gets index 6, which the outcome check below relies on. The run with two
    // tests has no such case and ignores none.
    if (c.tests > 3) cases[3].desc.ignore = true;
    const std::vector<FinishedTest> done = run_all(c.way, cases, c.threads, c.workers);
    EXPECT_EQ(done.size(), c.tests) << name_of(c.way);
    for (const FinishedTest& f : done) {
      EXPECT_EQ(f.outcome, f.index == 6 ? TestOutcome::ignored() : TestOutcome::ok()) << f.descriptor.name;
    }
    if (c.way == Way::reused) {
      // An upper bound only, as one quick worker may take several tests while another gets none.
      // For new threads no count is checked, since the system may give an ended thread's id to a
      // later one.
      EXPECT_LE(threads.size(), c.workers);
    }
    // Holds even with one thread, where running the tests on the calling thread would otherwise be
    // a tempting shortcut.
    EXPECT_FALSE(threads.contains(std::this_thread::get_id())) << name_of(c.way);
    // The ignored test's body never runs and leaves no entry: 20 tests give 19 names, 6 give 5,
    // and 2 give 2.
    EXPECT_EQ(named.size(), c.tests > 3 ? c.tests - 1 : c.tests) << name_of(c.way);
    for (const auto& [name, seen] : named) {
      EXPECT_EQ(seen.first, name);
      // Linux keeps 16 bytes for a thread name, the closing null included, which leaves 15 for the
      // text.
      EXPECT_EQ(seen.second, name.substr(0, 15));
    }
  }
}

// A limit that falls due as its test's result arrives finds the test over: the run goes on,
// whether the test's thread is gone or already runs the next test.
TEST(Executors, ATestOverItsLimitThatHasFinishedIsLeftAlone) {
  for (const Way way : {Way::new_thread, Way::reused}) {
    const auto results = std::make_shared<testrun::ResultChannel>();
    std::atomic<bool> second_started{false};
    std::atomic<bool> second_may_end{false};
    // One worker: on reused workers the second test runs on the first one's thread.
    const auto executor = make_executor(
        way,
        {dynamic_case("first", [] { return TestEntryResult::success(); }),
         dynamic_case("second", [&] {
           // Says that the second test is running, then holds it there, so that the limit call
           // below meets a thread that is busy with another test.
           second_started = true;
           while (!second_may_end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
           return TestEntryResult::success();
         })},
        results, 1);
    // Allows both tests at once; the argument is a total, not a position.
    executor->allow(2);
    // Taking the first result before going on makes sure that the first test is over when its
    // limit falls due.
    const std::optional<FinishedTest> first = results->receive(std::nullopt);
    ASSERT_EQ(first->index, 3u) << name_of(way);
    ASSERT_TRUE(eventually([&] { return second_started.load(); })) << name_of(way);
    // Ending the process would end this test program; hanging, the call never returns.
    static const std::string reason = "timed out after 1 s";
    // Shared with the detached thread, whose store may come after the wait below has given up.
    const auto returned = std::make_shared<std::atomic<bool>>(false);
    testrun::Executor* const running = executor.get();
    std::thread([running, returned] {
      // Position 0 is the first test, already finished. The call must notice that and return, even
      // though on reused workers the same thread is now in the second test.
      running->over_time_limit(0, "first", reason);
      returned->store(true);
    }).detach();
    EXPECT_TRUE(eventually([&] { return returned->load(); })) << name_of(way);
    // Has to come before the next receive, which has no deadline and would otherwise wait for a
    // test that never ends.
    second_may_end = true;
    ASSERT_TRUE(results->receive(std::nullopt).has_value());
    executor->join(0);
    executor->join(1);
  }
}

TEST(Executors, TemporaryRefusalRunsTheTestHereWithTheRunsSettings) {
  testrun::install_output_capture();
  WorkerConfig timed;
  // Time settings have to be present for a result to carry an execution time, checked below; the
  // default limits are enough.
  timed.time_settings = ExecTimeSettings{};
  for (const Way way : {Way::new_thread, Way::reused}) {
    std::thread::id where;
    const FinishedTest done = start_and_receive(way, dynamic_case("t", [&] {
      where = std::this_thread::get_id();
      // Shows that a test run on the calling thread still has its output captured into its own
      // result.
      std::cout << "captured\n";
      return TestEntryResult::failure("x");
    }), &refuse_for_now, timed);
    EXPECT_EQ(done.index, 3u) << name_of(way);
    EXPECT_EQ(done.outcome, TestOutcome::failed()) << name_of(way);
    // The refused thread was replaced by the calling one, not by a later attempt to start another.
    EXPECT_EQ(where, std::this_thread::get_id()) << name_of(way);
    EXPECT_EQ(done.stdout_bytes, "captured\n") << name_of(way);
    EXPECT_TRUE(done.exec_time) << name_of(way);
  }
}

TEST(Executors, OtherRefusalIsFatal) {
  for (const Way way : {Way::new_thread, Way::reused}) {
    const auto results = std::make_shared<testrun::ResultChannel>();
    const auto executor = make_executor(way, {dynamic_case("t", [] { return TestEntryResult::success(); })},
                                        results, 2, false, &refuse_for_good);
    // Collects what the executor prints while it fails, so that the text can be checked and stays
    // out of this program's output.
    testrun::CaptureBuffer notice;
    testrun::ScopedCapture capture(&notice);
    try {
      // The refusal surfaces from allow itself, on the calling thread, as a Failure.
      executor->allow(1);
      ADD_FAILURE() << "no failure raised by " << name_of(way);
    } catch (const testrun::Failure& failure) {
      EXPECT_EQ(failure.message(), "failed to spawn thread to run test: Operation not permitted");
    }
    // The newline on either side checks that the notice stands on a line of its own.
    EXPECT_NE(notice.take().view().find("\nfailed to spawn thread to run test: Operation not permitted\n"),
              std::string::npos);
    // The test never ran, so no result may be left in the channel.
    EXPECT_FALSE(results->try_receive());
  }
}

TEST(Executors, IgnoredTestsStartNoThread) {
  // The body would report a failure, so a run by mistake shows in the outcome as well as through
  // must_not_spawn.
  TestCase ignored = dynamic_case("i", [] { return TestEntryResult::failure("ran"); });
  ignored.desc.ignore = true;
  for (const Way way : {Way::new_thread, Way::reused}) {
    const std::vector<FinishedTest> done = run_all(way, {ignored, ignored}, 2, 2, false, &must_not_spawn);
    ASSERT_EQ(done.size(), 2u);
    for (const FinishedTest& f : done) {
      EXPECT_EQ(f.outcome, TestOutcome::ignored()) << name_of(way);
      EXPECT_FALSE(f.exec_time);
      EXPECT_EQ(f.stdout_bytes, "");
    }
  }
  // --bench without --test.
  WorkerConfig force;
  // Here the run's configuration asks for ignoring; the test's own ignore flag is not set.
  force.force_ignore = true;
  const auto results = std::make_shared<testrun::ResultChannel>();
  std::vector<IndexedCase> tests{{0, dynamic_case("f", [] { return TestEntryResult::failure("ran"); })}};
  testrun::NewThreadPerTest new_threads(force, tests, results, &must_not_spawn);
  testrun::ReusedWorkers reused(force, tests, results, 2, false, &must_not_spawn);
  new_threads.allow(1);
  reused.allow(1);
  // The executors pass over the test without sending a result. That it counts as ignored comes
  // from the scheduler's list, checked next.
  EXPECT_FALSE(results->try_receive());
  EXPECT_TRUE(testrun::scheduled_tests(tests, {.force_ignore = true}).at(0).ignored);
}

TEST(Executors, LateResultAfterTheRunnerStoppedReadingIsAccepted) {
  for (const Way way : {Way::new_thread, Way::reused}) {
    std::promise<void> release;
    // A shared_future can be copied, so the test's closure holds its own and stays copyable.
    std::shared_future<void> released = release.get_future().share();
    // Watches the channel without keeping it alive, which lets the test see when the last real
    // owner is gone.
    std::weak_ptr<testrun::ResultChannel> channel;
    {
      // The block's end drops the executor and this test's own hold on the channel while the late
      // test is still waiting.
      const auto results = std::make_shared<testrun::ResultChannel>();
      channel = results;
      const auto executor = make_executor(way, {dynamic_case("late", [released] {
                                            released.wait();
                                            return TestEntryResult::success();
                                          })},
                                          results);
      executor->allow(1);
      // Without this wait, stop could come before the test began, and nothing would then hold the
      // channel.
      ASSERT_TRUE(eventually([&] { return executor->started_at(0).has_value(); }));
      // There is no join here: it would wait for a test that is released only after this block.
      executor->stop();
    }
    EXPECT_FALSE(channel.expired()) << name_of(way);  // the running test holds its end
    release.set_value();
    // The worker lets go of the channel only after its send went through.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!channel.expired() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(channel.expired()) << name_of(way);
  }
}

// A failed test runs again as a new test would: its own capture, and the thread state its
// last attempt changed put back; also as the last test, when nothing else is left to take, and
// on the calling thread while the system refuses every thread.
TEST(Executors, AFailedTestRunsAgainAfresh) {
  testrun::install_output_capture();
  struct Case {
    Way way;
    std::size_t threads, workers;
    testrun::SpawnThread spawn;
  };
  for (const Case& c : {Case{Way::new_thread, 2, 2, &::pthread_create}, Case{Way::reused, 1, 1, &::pthread_create},
                        Case{Way::reused, 3, 3, &::pthread_create}, Case{Way::reused, 2, 2, &refuse_for_now}}) {
    // Counts across attempts, so the flaky test fails on its first run and passes on its second.
    std::atomic<int> flaky_runs{0};
    // No rounding mode is negative, so -1 remains if the second attempt never happens.
    std::atomic<int> rounding_seen{-1};
    std::vector<TestCase> cases;
    cases.push_back(dynamic_case("always_fails", [] {
      std::cout << "no\n";
      return TestEntryResult::failure("x");
    }));
    cases.push_back(dynamic_case("passes", [] { return TestEntryResult::success(); }));
    cases.push_back(dynamic_case("flaky", [&] {
      if (flaky_runs++ == 0) {
        std::cout << "first\n";
        ::fesetround(FE_DOWNWARD);
        return TestEntryResult::failure("x");
      }
      rounding_seen = ::fegetround();
      std::cout << "second\n";
      return TestEntryResult::success();
    }));
    // In the row with refused threads the tests run on this very thread, so its rounding mode has
    // to be saved here and put back after the run.
    fenv_t before;
    ::fegetenv(&before);
    // Two retries allow three attempts in all.
    const std::vector<FinishedTest> done = run_all(c.way, cases, c.threads, c.workers, false, c.spawn, 2);
    ::fesetenv(&before);  // a test on this thread changed it
    // The pointers lead into done, which must not change while the map is in use.
    std::map<std::string, const FinishedTest*> by_name;
    for (const FinishedTest& f : done) by_name[f.descriptor.name] = &f;
    ASSERT_EQ(by_name.size(), 3u) << name_of(c.way);
    EXPECT_EQ(by_name["always_fails"]->outcome, TestOutcome::failed()) << name_of(c.way);
    // Every attempt's output, in order, the reported one's last.
    const auto outputs = [](const testrun::FinishedTest& f) {
      // Joins the failed attempts' output and the final output into one list; "flaky" gives
      // "first\n" and then "second\n".
      std::vector<std::string> all;
      for (const testrun::FailedAttempt& failed : f.failed_attempts) all.emplace_back(failed.output.view());
      all.emplace_back(f.stdout_bytes.view());
      return all;
    };
    EXPECT_EQ(outputs(*by_name["always_fails"]), (std::vector<std::string>{"no\n", "no\n", "no\n"})) << name_of(c.way);
    // Attempts count from 1: the first run and both retries make 3.
    EXPECT_EQ(by_name["always_fails"]->attempt, 3u);
    EXPECT_EQ(by_name["passes"]->outcome, TestOutcome::ok());
    EXPECT_EQ(by_name["flaky"]->outcome, TestOutcome::ok()) << name_of(c.way);
    EXPECT_EQ(outputs(*by_name["flaky"]), (std::vector<std::string>{"first\n", "second\n"})) << name_of(c.way);
    EXPECT_EQ(by_name["flaky"]->attempt, 2u);
    // A pass ends the retrying, although a third attempt was still allowed.
    EXPECT_EQ(flaky_runs.load(), 2);
    // With refused threads the attempts share the calling thread, and its rounding mode is not
    // checked.
    if (c.spawn == &::pthread_create) {
      EXPECT_EQ(rounding_seen.load(), FE_TONEAREST) << name_of(c.way);
    }
  }
}

TEST(ReusedWorkers, AFailureWithFailFastStopsTheTakingAtOnce) {
  std::atomic<int> ran_after{0};
  std::vector<TestCase> cases{dynamic_case("fails", [] { return TestEntryResult::failure("x"); })};
  for (int i = 0; i < 5; ++i) {
    cases.push_back(dynamic_case("after" + std::to_string(i), [&] {
      ++ran_after;
      return TestEntryResult::success();
    }));
  }
  // One worker: it stops the taking itself, before the runner has seen the failure.
  const std::vector<FinishedTest> done = run_all(Way::reused, cases, 2, 1, true);
  // Tests that were never taken are not reported either, so the failure is the only result.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].descriptor.name, "fails");
  EXPECT_EQ(done[0].outcome, TestOutcome::failed());
  EXPECT_EQ(ran_after.load(), 0);
}

// With retries a failed attempt is not the test's failure: fail-fast waits for the last one.
TEST(ReusedWorkers, WithRetriesAFailedAttemptStopsNothing) {
  std::atomic<int> flaky_runs{0};
  std::vector<TestCase> cases{dynamic_case("flaky", [&] {
    // The old value is compared, so only the first run sees 0 and fails.
    return flaky_runs++ == 0 ? TestEntryResult::failure("x") : TestEntryResult::success();
  })};
  for (int i = 0; i < 3; ++i) {
    cases.push_back(dynamic_case("after" + std::to_string(i), [] { return TestEntryResult::success(); }));
  }
  const std::vector<FinishedTest> done = run_all(Way::reused, cases, 2, 1, true, &::pthread_create, 1);
  // The flaky test and the three after it, each reported once; the failed attempt does not count
  // as a finished test.
  ASSERT_EQ(done.size(), 4u);
  for (const FinishedTest& f : done) EXPECT_EQ(f.outcome, TestOutcome::ok()) << f.descriptor.name;
}

// A test starts only once the scheduler allowed it: a worker that took it sleeps until then,
// and while the system refuses every worker the calling thread runs exactly the allowed ones.
TEST(ReusedWorkers, NeverStartATestBeforeItIsAllowed) {
  for (const testrun::SpawnThread spawn : {testrun::SpawnThread(&::pthread_create), testrun::SpawnThread(&refuse_for_now)}) {
    std::mutex lock;
    std::vector<std::string> started;
    std::vector<TestCase> cases;
    for (const char* name : {"t0", "t1", "t2"}) {
      cases.push_back(dynamic_case(name, [&, name] {
        const std::lock_guard<std::mutex> hold(lock);
        started.push_back(name);
        return TestEntryResult::success();
      }));
    }
    const auto results = std::make_shared<testrun::ResultChannel>();
    // Built without make_executor, so index and position are the same here.
    testrun::ReusedWorkers workers(WorkerConfig{}, {{0, cases[0]}, {1, cases[1]}, {2, cases[2]}}, results, 1,
                                   false, spawn);
    // Copies the list under the lock, as the worker may be adding to it.
    const auto started_so_far = [&] {
      const std::lock_guard<std::mutex> hold(lock);
      return started;
    };
    for (std::size_t allowed = 1; allowed <= 3; ++allowed) {
      // The argument is a running total: allow(2) lets t0 and t1 run, of which t0 is already done.
      workers.allow(allowed);
      // The deadline turns a test that never starts into a failed check instead of a hang.
      const std::optional<FinishedTest> done =
          results->receive(std::chrono::steady_clock::now() + std::chrono::seconds(10));
      ASSERT_TRUE(done);
      ASSERT_EQ(done->index, allowed - 1);
      // After the third test nothing is left for the worker to take and wait on.
      if (allowed == 3) break;
      // The worker, having taken the next test, waits for it to be allowed.
      if (spawn == &::pthread_create) {
        // The second condition ends the wait at once if a test started too early, and the check
        // below then reports it.
        EXPECT_TRUE(eventually([&] { return workers.waiting() == 1 || started_so_far().size() > allowed; }));
      }
      ASSERT_EQ(started_so_far().size(), allowed);
      // Position 1 is the next test after one was allowed, so it must not have a start time yet.
      EXPECT_FALSE(workers.started_at(allowed));
    }
    EXPECT_EQ(started_so_far(), (std::vector<std::string>{"t0", "t1", "t2"}));
  }
}

}  // namespace
