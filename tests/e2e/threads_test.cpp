// Threads a test starts, ways a test ends its own thread, runs nested in a test, forked
// children that crash, and what a reused worker carries from one test to the next.
#include <unistd.h>

#include <map>

#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

Invocation threads(std::initializer_list<std::string> args) {
  Invocation inv = app(args, "fixture_threads");
  // Under the sanitizers, let the runner's own handler see the signal.
  inv.env["ASAN_OPTIONS"] = "handle_segv=0:detect_leaks=0";
  inv.env["TSAN_OPTIONS"] = "handle_segv=0";
  return inv;
}

Invocation threads_preview(std::initializer_list<std::string> args) {
  Invocation inv = threads(args);
  inv.args.insert(inv.args.begin(), {"-Z", "unstable-options"});
  inv.env["TESTRUN_PREVIEW"] = "1";
  return inv;
}

TEST(TestThreads, CrashOnAThreadTheTestStartedIsTheTests) {
  E2E_SKIP_IN_PROCESSES("a crash, an exit or a time limit ends only that test's process, not the run, so the rest of the run reads differently (Isolation covers it)");
  GoldenFile golden;
  for (const std::string test : {"started::overflow_on_started_thread", "started::crash_on_std_thread",
                                  "started::exit_on_std_thread"}) {
    for (Invocation inv : {threads({"--exact"}), threads_preview({"--format", "junit", "--exact"})}) {
      inv.args.push_back(test);
      const Outcome r = run(inv);
      golden.expect(inv, r);
    }
  }
  // With another test running, nothing tells whose the crash is: both were interrupted.
  Invocation two = threads_preview({"--format", "junit", "--test-threads", "2", "--exact",
                                    "started::a_neighbour_keeps_running", "started::crash_on_std_thread"});
  two.env["FIXTURE_WITH_NEIGHBOUR"] = "1";  // the crash waits for it
  golden.expect(two, run(two));
}

TEST(TestThreads, FailedCheckOnAStartedThreadFailsTheTestAtItsEnd) {
  GoldenFile golden;
  for (const Invocation& inv : {threads({"--test-threads", "1", "started::expect_fails", "thread_end::z_passes"}),
                                // A failed assertion ends only that thread; the run goes on.
                                threads({"--test-threads", "1", "started::assert_fails", "thread_end::z_passes"})}) {
    golden.expect(inv, run(inv));
  }
}

TEST(TestThreads, ForkedChildThatCrashesLeavesTheParentsTestAlone) {
  GoldenFile golden;
  const Invocation inv = threads({"--exact", "forked::child_crashes"});
  golden.expect(inv, run(inv));
}

Invocation in_mode(Invocation inv, const std::string& reuse) {
  inv.env["TESTRUN_REUSE_THREADS"] = reuse;
  return inv;
}

// pthread_exit, pthread_cancel, and a thread_local whose destructor throws at the thread's end.
TEST(TestThreads, TestThatEndsItsThreadFailsAndTheRunGoesOn) {
  E2E_SKIP_IN_PROCESSES("a test that ends its thread ends its process, whose ending is told as the process's");
  GoldenFile golden;
  for (const Invocation& inv : {
           in_mode(threads({"--test-threads", "1", "thread_end::"}), "0"),
           // Each ended worker leaves another in its place: the test after them still runs.
           in_mode(threads({"--test-threads", "1", "thread_end::with_pthread", "thread_end::z_passes"}), "1"),
       }) {
    golden.expect(inv, run(inv));
  }
  // The runner's own thread, which runs the tests while the system refuses threads, cannot
  // end: the process ends as in a crash of the test.
  Invocation on_runner_thread = threads({"--test-threads", "1", "thread_end::with_pthread_exit"});
  on_runner_thread.env["LD_PRELOAD"] = built("libfixture_refuse_threads.so");
  on_runner_thread.env["FIXTURE_SPAWN_ERROR"] = "EAGAIN";
  on_runner_thread.env["ASAN_OPTIONS"] = "handle_segv=0:detect_leaks=0:verify_asan_link_order=0";
  golden.expect(on_runner_thread, run(on_runner_thread));
  // Workers that take their tests themselves, in an order that varies.
  const Outcome served = run(in_mode(threads({"--test-threads", "2", "thread_end::with_pthread", "thread_end::z_passes"}), "1"));
  EXPECT_EQ(served.exit_code, 101) << served.err;
  EXPECT_TRUE(matches(served.out, "{ANY}\ntest result: FAILED. 1 passed; 2 failed; 0 ignored;{ANY}")) << served.out;
}

// A test's thread_local objects go at its end, inside it, on a thread of its own, on a reused
// worker and in a process of its own alike: what their destructors print is its output, a check
// failing there or an exception thrown fails it, and the run goes on. The next test that uses
// one makes it afresh.
TEST(TestThreads, ThreadLocalObjectsGoAtTheEndOfTheirTest) {
  GoldenFile golden;
  const Invocation inv = threads({"--test-threads", "1", "--show-output", "thread_locals::"});
  for (const char* reuse : {"0", "1"}) {
    // On threads whatever the suite's own run asks for: a process gives the note each time.
    Invocation on_threads = in_mode(inv, reuse);
    on_threads.env["TESTRUN_ISOLATE"] = "thread";
    golden.expect(inv, run(on_threads));
  }
  // Each process gives the backtrace note once, as a process of its own.
  Invocation isolated = inv;
  isolated.env["TESTRUN_ISOLATE"] = "process";
  golden.expect(isolated, run(isolated));
}

// What a test changed on its thread is put back before the next test there: on a reused
// worker, and on the runner's own thread, which runs every test when no stack can be had.
TEST(TestThreads, EachTestFindsItsThreadAsANewThreadWouldBe) {
  GoldenFile golden;
  const Invocation inv = threads({"--test-threads", "1", "carried::"});
  Invocation on_runner_thread = inv;
  on_runner_thread.env["TESTRUN_MIN_STACK"] = "18446744073709551615";
  for (const Invocation& each : {in_mode(inv, "1"), in_mode(on_runner_thread, "0"), in_mode(on_runner_thread, "1")}) {
    golden.expect(each, run(each));
  }
}

// In a process of its own too, where a run would start that test again, and so on.
TEST(TestThreads, RunStartedInATestFailsThatTest) {
  GoldenFile golden;
  const Invocation inv = threads({"--test-threads", "1", "nested::"});
  for (const Invocation& each : {isolated(inv, "thread"), isolated(inv, "process")}) {
    golden.expect(each, run(each));
  }
}

TEST(TestThreads, WorkerStackSizesTheSystemRefusesOrTheRunnerCannotLiveWith) {
  struct Case {
    std::string stack;
    std::string reuse;
    std::string backtrace;
    std::string program;
    std::string result;
  };
  const std::string passed = "{ANY}\ntest result: ok. 2 passed; 0 failed;{ANY}";
  // The notice and its backtrace reach the report, and the run ends as any failing run does.
  const std::string failed = "{ANY}panicked at crates\\app\\src\\main.cpp:6901:9:\nassertion failed: "
                             "ui_receipt.succeeded\n{ANY}\ntest result: FAILED. 1 passed; 1 failed;{ANY}";
  for (const Case& c : {
           // Larger than any mapping: tests run on the runner's thread, in either mode.
           Case{"18446744073709551615", "0", "0", "app_tests", passed},
           Case{"18446744073709551615", "1", "0", "app_tests", passed},
           // Too small for a notice with a backtrace: the runner's floor applies.
           Case{"16384", "0", "1", "app_tests_fail_refresh", failed},
           Case{"16384", "1", "full", "app_tests_fail_refresh", failed},
       }) {
    for (const std::string threads : {"1", "2"}) {
      Invocation inv = app({"--test-threads", threads}, c.program);
      inv.env = {{"TESTRUN_MIN_STACK", c.stack}, {"TESTRUN_REUSE_THREADS", c.reuse}, {"TESTRUN_BACKTRACE", c.backtrace}};
      const Outcome r = run(inv);
      EXPECT_EQ(r.exit_code, c.result == passed ? 0 : 101) << describe(inv) << "\n" << r.err;
      EXPECT_EQ(r.err, "") << describe(inv);
      EXPECT_TRUE(matches(r.out, c.result)) << describe(inv) << "\n" << r.out;
    }
  }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// One processor allowed: one test thread by default, which the report shows by naming a test as
// it starts (a crash leaves "test NAME ... " before its output); the option and the variable
// still win. The default counts the affinity mask, not the machine's processors.
TEST(TestThreads, TheDefaultFitsTheProcessorsThisProcessMayRunOn) {
  E2E_SKIP_IN_PROCESSES("a crash ends only its test's process");
  const std::string taskset = "/usr/bin/taskset";
  if (::access(taskset.c_str(), X_OK) != 0) GTEST_SKIP() << "no taskset here";
  const auto pinned = [&](std::vector<std::string> args, std::map<std::string, std::string> env) {
    Invocation inv{.program = taskset, .args = {"-c", "0", built("fixture_ending")}, .env = std::move(env)};
    inv.args.insert(inv.args.end(), args.begin(), args.end());
    // Under the sanitizers, let the runner's own handler see the signal.
    inv.env["ASAN_OPTIONS"] = "handle_segv=0:detect_leaks=0";
    inv.env["TSAN_OPTIONS"] = "handle_segv=0";
    return inv;
  };
  const Invocation cases[] = {
      pinned({"--exact", "during_run::d_abort"}, {}),
      pinned({"--exact", "during_run::d_abort"}, {{"TESTRUN_THREADS", "2"}}),
      pinned({"--exact", "during_run::d_abort", "--test-threads", "3"}, {}),
  };
  GoldenFile golden;
  for (const Invocation& inv : cases) golden.expect(inv, run(inv));
}

}  // namespace
}  // namespace e2e
