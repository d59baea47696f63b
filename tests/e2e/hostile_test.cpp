// What a test program can do to the runner: end the process, print from threads of its own,
// fork, switch the locale, run short of memory, register names no declaration could have,
// declare a name twice, or register closures. The run must still report truthfully.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

Invocation hostile(std::initializer_list<std::string> args) { return app(args, "fixture_hostile"); }
Invocation hostile_preview(std::initializer_list<std::string> args) {
  return preview(args, "fixture_hostile");
}

// The invocation run through the shell, which first applies `setup` (a redirection or a limit).
Invocation through_shell(Invocation inv, const std::string& setup) {
  inv.args.insert(inv.args.begin(), {"-c", setup + "; exec \"$0\" \"$@\"", inv.program});
  inv.program = "/bin/sh";
  return inv;
}

// The golden files name the log file LOG; the run writes it at `path`.
Invocation logging_to(Invocation inv, const std::string& path) {
  std::replace(inv.args.begin(), inv.args.end(), std::string("LOG"), path);
  return inv;
}

TEST(HostileTests, ExitDuringARunIsReportedLikeACrash) {
  E2E_SKIP_IN_PROCESSES("a crash, an exit or a time limit ends only that test's process, not the run, so the rest of the run reads differently (Isolation covers it)");
  GoldenFile golden;
  for (const Invocation& inv : {
           // An earlier failure must not turn into success, whatever status the test asks for.
           hostile({"--test-threads", "1", "--exact", "exits::fails_first", "exits::with_exit_0"}),
           // With several threads the pretty report writes a test's label with its result, never here.
           hostile({"--exact", "exits::with_exit_3"}),
           hostile({"--exact", "exits::with_quick_exit_0"}),
           // Nothing was captured, so nothing is written for it; the status is still a failure.
           hostile({"--exact", "exits::with_exit_3", "--nocapture"}),
           // The machine-readable stream stays well formed; the test's output goes to standard error.
           hostile_preview({"--format", "json", "--exact", "exits::with_exit_3"}),
           hostile_preview({"--format", "junit", "--exact", "exits::with_exit_3"}),
       }) {
    golden.expect(inv, run(inv));
  }
}

TEST(HostileTests, OutputOfOtherThreadsNeverEntersAMachineReadableReport) {
  E2E_SKIP_IN_PROCESSES("all the test's process writes, on any thread or descriptor, is the test's output");
  GoldenFile golden;
  for (const Invocation& inv : {
           // What the threads print goes to standard error, never into the report.
           hostile_preview({"--format", "json", "--test-threads", "1", "threads::prints"}),
           hostile_preview({"--format", "junit", "--test-threads", "1", "threads::prints"}),
           // A thread started through testrun::start_thread is captured with its test.
           hostile({"--show-output", "--exact", "threads::started_thread_is_captured"}),
       }) {
    golden.expect(inv, run(inv));
  }

  // Without capture the user asked for the output among the report lines.
  const Outcome uncaptured =
      run(hostile_preview({"--format", "json", "--test-threads", "1", "--nocapture", "threads::prints_through"}));
  EXPECT_TRUE(matches(uncaptured.out, "{ANY}\"started\", \"name\": \"threads::prints_through_printf\" }\n"
                                      "through printf\n{ANY}"))
      << uncaptured.out;
}

TEST(HostileTests, LogFileNeverTakesTheConsoleDescriptors) {
  const std::string log = temp_dir() + "/run.log";
  GoldenFile golden;
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--list"}}) {
    Invocation inv = app({"--logfile", "LOG"});
    inv.args.insert(inv.args.end(), args.begin(), args.end());
    inv.close_stdout = true;
    golden.expect(inv, run(logging_to(inv, log)));
    EXPECT_TRUE(golden.check(describe(inv) + ": log file", read_file(log)));
  }

  // With standard error closed, a notice written there must not land in the log.
  const Invocation no_stderr = through_shell(
      app({"--test-threads", "1", "--nocapture", "--logfile", "LOG"}, "app_tests_fail_refresh"), "exec 2>&-");
  const Outcome r = run(logging_to(no_stderr, log));
  EXPECT_TRUE(golden.check(describe(no_stderr) + ": status", status_text(r) + "\n"));
  EXPECT_TRUE(golden.check(describe(no_stderr) + ": log file", read_file(log)));
  EXPECT_TRUE(matches(r.out, "\nrunning 2 tests\ntest " + OPT + " ... ok\ntest " + DASH + " ... FAILED\n{ANY}"));
}

TEST(HostileTests, NumbersDoNotFollowTheTestsLocale) {
  const std::string log = temp_dir() + "/run.log";
  GoldenFile golden;
  Invocation pretty = hostile_preview({"--report-time", "--test-threads", "1", "--logfile", "LOG", "locale::"});
  pretty.env["LC_ALL"] = "de_DE.UTF-8";
  const Outcome r = run(logging_to(pretty, log));
  ASSERT_TRUE(matches(r.out, "\nrunning 2 tests\ntest locale::a_switches_to_german ... ok {ANY}"))
      << "the German locale is missing (.ci/install-deps generates it)\n" << r.out;
  golden.expect(pretty, r);
  EXPECT_TRUE(golden.check(describe(pretty) + ": log file", read_file(log)));

  Invocation terse = hostile_preview({"-q", "--test-threads", "1", "locale::a_"});
  terse.env["LC_ALL"] = "de_DE.UTF-8";
  golden.expect(terse, run(terse));

  Invocation json = hostile_preview({"--format", "json", "--report-time", "--test-threads", "1", "locale::a_"});
  json.env["LC_ALL"] = "de_DE.UTF-8";
  const Outcome j = run(json);
  EXPECT_TRUE(matches(j.out, "{ANY}\"event\": \"ok\", \"exec_time\": {TIME} }\n{ANY}\"exec_time\": {TIME} }\n"))
      << j.out;

  Invocation junit = hostile_preview({"--format", "junit", "--report-time", "--test-threads", "1", "locale::a_"});
  junit.env["LC_ALL"] = "de_DE.UTF-8";
  const Outcome x = run(junit);
  EXPECT_TRUE(matches(x.out, "{ANY} time=\"{TIME}\"/>{ANY}")) << x.out;
}

// The sanitizers reserve terabytes of shadow memory, which no address-space limit allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
constexpr bool sanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool sanitized = false;
#endif

TEST(HostileTests, LowMemoryFailsTestsNotTheRun) {
  if (sanitized) GTEST_SKIP() << "an address-space limit and a sanitizer's shadow memory exclude each other";
  // Far fewer threads, arenas and buffers fit than are asked for. Where memory runs out varies
  // from run to run; the run must end either complete, with the tests whose set-up found no
  // memory failed and saying so, or with the runner's own clear error, and never by a signal.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const Outcome load = run(through_shell(app({"-q", "--test-threads", "64", "many::"}, "fixture_load"),
                                           "ulimit -v 200000"));
    ASSERT_EQ(load.signal, 0) << load.err;
    const std::string tail = load.out.substr(load.out.size() > 2000 ? load.out.size() - 2000 : 0);
    if (load.err == "error: the runner ran out of memory\n") {
      EXPECT_EQ(load.exit_code, 101);
      continue;
    }
    ASSERT_EQ(load.err, "");
    if (load.exit_code == 0) {
      EXPECT_TRUE(matches(load.out, "{ANY}\ntest result: ok. 10000 passed; 0 failed; 0 ignored; 0 measured; "
                                    "65 filtered out; finished in {TIME}s\n\n"))
          << tail;
      continue;
    }
    EXPECT_EQ(load.exit_code, 101);
    EXPECT_TRUE(matches(load.out, "{ANY}\n---- many::test_{TID} stdout ----\nnote: out of memory\n{ANY}"
                                  "\ntest result: FAILED. {TID} passed; {TID} failed; 0 ignored; 0 measured; "
                                  "65 filtered out; finished in {TIME}s\n\n"))
        << tail;
  }

  GoldenFile golden;
  const Invocation out_of_memory = through_shell(hostile({"--test-threads", "64", "memory::"}), "ulimit -v 200000");
  golden.expect(out_of_memory, run(out_of_memory));
}

TEST(HostileTests, NamesKeepTheReportsWellFormed) {
  const std::string log = temp_dir() + "/run.log";
  GoldenFile golden;
  // The name with invalid UTF-8 reaches the JSON stream with U+FFFD for each bad byte.
  const Invocation json = hostile_preview({"--format", "json", "--test-threads", "1", "names::"});
  golden.expect(json, run(json));
  const Outcome listing = run(hostile_preview({"--format", "json", "--list", "names::"}));
  EXPECT_TRUE(matches(listing.out, "{ANY}\"name\": \"names::invalid_\xEF\xBF\xBD\xEF\xBF\xBD(\", {ANY}"))
      << listing.out;

  // A line feed is shown as backslash and n, so every record keeps its one line.
  for (const Invocation& inv : {hostile({"--test-threads", "1", "--logfile", "LOG", "names::line"}),
                                hostile({"--list", "--logfile", "LOG", "names::line"})}) {
    golden.expect(inv, run(logging_to(inv, log)));
    EXPECT_TRUE(golden.check(describe(inv) + ": log file", read_file(log)));
  }
}

TEST(HostileTests, AssertionWithAMessageChecksTheCondition) {
  GoldenFile golden;
  const Invocation inv = hostile({"--exact", "api::assert_with_message"});
  golden.expect(inv, run(inv));
}

TEST(HostileTests, DuplicateNamesRefuseToStart) {
  GoldenFile golden;
  for (const Invocation& inv : {app({}, "fixture_duplicates"), app({"--list"}, "fixture_duplicates"),
                                app({"only_here"}, "fixture_duplicates")}) {
    golden.expect(inv, run(inv));
  }
}

TEST(HostileTests, ClosuresRunLikeAnyOtherTest) {
  GoldenFile golden;
  const Invocation inv = app({"--test-threads", "1"}, "fixture_closures");
  golden.expect(inv, run(inv));
}

TEST(HostileTests, ForkedChildNeverReachesTheRunner) {
  Invocation on_runner_thread = hostile({"--test-threads", "1", "forking::"});
  on_runner_thread.env["LD_PRELOAD"] = built("libfixture_refuse_threads.so");
  on_runner_thread.env["FIXTURE_SPAWN_ERROR"] = "EAGAIN";
  on_runner_thread.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  // Standard error stays empty: the child ran no exit handler.
  GoldenFile golden;
  for (const Invocation& inv : {hostile({"--test-threads", "1", "forking::"}), on_runner_thread}) {
    golden.expect(inv, run(inv));
  }
}

}  // namespace
}  // namespace e2e
