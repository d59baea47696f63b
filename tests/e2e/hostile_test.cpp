// What a test program can do to the runner: end the process, print from threads of its own,
// fork, switch the locale, run short of memory, register names no declaration could have,
// declare a name twice, or register closures. The run must still report truthfully.
#include <fcntl.h>
#include <unistd.h>

#include "e2e/expect.hpp"

namespace e2e {
namespace {

const std::string IO_ERROR = "error: io error when listing tests: ";
const std::string LOG_WARNING = "warning: `--logfile` is deprecated";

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

std::string summary(const std::string& verdict, int passed, int failed, int filtered) {
  return "\ntest result: " + verdict + ". " + std::to_string(passed) + " passed; " + std::to_string(failed) +
         " failed; 0 ignored; 0 measured; " + std::to_string(filtered) + " filtered out; finished in {TIME}s\n\n";
}

std::string notice(const std::string& thread, const std::string& at, const std::string& message) {
  return "\nthread '" + thread + "' ({TID}) panicked at " + at + ":\n" + message + "\n";
}

TEST(HostileTests, ExitDuringARunIsReportedLikeACrash) {
  struct Case {
    Invocation inv;
    std::string out;
    std::string err;
  };
  // With several threads the pretty report writes a test's label with its result, never here.
  const std::string running_exit_3 = "\nrunning 1 test\n";
  const std::string exit_3_notice =
      notice("exits::with_exit_3", "tests/fixtures/hostile.cpp:26:14", "the test ended the process with exit(3)");
  const Case cases[] = {
      // An earlier failure must not turn into success, whatever status the test asks for.
      {hostile({"--test-threads", "1", "--exact", "exits::fails_first", "exits::with_exit_0"}),
       "\nrunning 2 tests\ntest exits::fails_first ... FAILED\ntest exits::with_exit_0 ... output before exit\n",
       notice("exits::with_exit_0", "tests/fixtures/hostile.cpp:21:14", "the test ended the process with exit(0)")},
      {hostile({"--exact", "exits::with_exit_3"}), running_exit_3 + "output before exit\n", exit_3_notice + NOTE},
      {hostile({"--exact", "exits::with_quick_exit_0"}),
       "\nrunning 1 test\noutput before quick_exit\n",
       notice("exits::with_quick_exit_0", "tests/fixtures/hostile.cpp:31:14",
              "the test ended the process with quick_exit(0)") +
           NOTE},
      // Nothing was captured, so nothing is written for it; the status is still a failure.
      {hostile({"--exact", "exits::with_exit_3", "--nocapture"}), running_exit_3 + "output before exit\n",
       exit_3_notice + NOTE},
      // The machine-readable stream stays well formed; the test's output goes to standard error.
      {hostile_preview({"--format", "json", "--exact", "exits::with_exit_3"}),
       "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
       "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"exits::with_exit_3\" }\n",
       "output before exit\n" + exit_3_notice + NOTE},
      {hostile_preview({"--format", "junit", "--exact", "exits::with_exit_3"}),
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "output before exit\n" + exit_3_notice + NOTE},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.inv);
    EXPECT_EQ(r.signal, 0) << c.inv.args.back();
    EXPECT_EQ(r.exit_code, 101) << c.inv.args.back();
    EXPECT_TRUE(matches(r.out, c.out)) << r.out;
    EXPECT_TRUE(matches(r.err, c.err)) << r.err;
  }
}

TEST(HostileTests, OutputOfOtherThreadsNeverEntersAMachineReadableReport) {
  const std::string threads_out = "from a std::thread\nthrough printf\n";
  const Outcome json = run(hostile_preview({"--format", "json", "--test-threads", "1", "threads::prints"}));
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_TRUE(matches(json.out,
                      "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2 }\n"
                      "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"threads::prints_from_std_thread\" }\n"
                      "{ \"type\": \"test\", \"name\": \"threads::prints_from_std_thread\", \"event\": \"ok\" }\n"
                      "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"threads::prints_through_printf\" }\n"
                      "{ \"type\": \"test\", \"name\": \"threads::prints_through_printf\", \"event\": \"ok\" }\n"
                      "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 2, \"failed\": 0, \"ignored\": 0, "
                      "\"measured\": 0, \"filtered_out\": 13, \"exec_time\": {TIME} }\n"))
      << json.out;
  EXPECT_EQ(json.err, threads_out);

  const Outcome junit = run(hostile_preview({"--format", "junit", "--test-threads", "1", "threads::prints"}));
  EXPECT_EQ(junit.exit_code, 0);
  EXPECT_EQ(junit.out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" package=\"test\" "
            "id=\"0\" errors=\"0\" failures=\"0\" tests=\"2\" skipped=\"0\" ><testcase classname=\"threads\" "
            "name=\"prints_from_std_thread\" time=\"0\"/><testcase classname=\"threads\" "
            "name=\"prints_through_printf\" time=\"0\"/><system-out/><system-err/></testsuite></testsuites>\n");
  EXPECT_EQ(junit.err, threads_out);

  // A thread started through testrun::start_thread is captured with its test.
  const Outcome started = run(hostile({"--show-output", "--exact", "threads::started_thread_is_captured"}));
  EXPECT_EQ(started.exit_code, 0);
  EXPECT_EQ(started.err, "");
  EXPECT_TRUE(matches(started.out, "\nrunning 1 test\ntest threads::started_thread_is_captured ... ok\n\nsuccesses:\n\n"
                                   "---- threads::started_thread_is_captured stdout ----\nfrom a started thread\n\n"
                                   "\nsuccesses:\n    threads::started_thread_is_captured\n" +
                                       summary("ok", 1, 0, 14)))
      << started.out;

  // Without capture the user asked for the output among the report lines.
  const Outcome uncaptured =
      run(hostile_preview({"--format", "json", "--test-threads", "1", "--nocapture", "threads::prints_through"}));
  EXPECT_TRUE(matches(uncaptured.out, "{ANY}\"started\", \"name\": \"threads::prints_through_printf\" }\n"
                                      "through printf\n{ANY}"))
      << uncaptured.out;
}

TEST(HostileTests, LogFileNeverTakesTheConsoleDescriptors) {
  const std::string dir = temp_dir();
  const std::string log = dir + "/run.log";
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--list"}}) {
    Invocation inv = app({"--logfile", log});
    inv.args.insert(inv.args.end(), args.begin(), args.end());
    inv.close_stdout = true;
    const Outcome r = run(inv);
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_EQ(r.err, LOG_WARNING + IO_ERROR + "Bad file descriptor\n");
    EXPECT_EQ(read_file(log), "");
  }

  // With standard error closed, a notice written there must not land in the log.
  Invocation no_stderr = app({"--test-threads", "1", "--nocapture", "--logfile", log}, "app_tests_fail_refresh");
  const Outcome r = run(through_shell(no_stderr, "exec 2>&-"));
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(read_file(log), "ok " + OPT + "\nfailed " + DASH + "\n");
  EXPECT_TRUE(matches(r.out, "\nrunning 2 tests\ntest " + OPT + " ... ok\ntest " + DASH + " ... FAILED\n{ANY}"));
}

TEST(HostileTests, NumbersDoNotFollowTheTestsLocale) {
  const std::string dir = temp_dir();
  const std::string log = dir + "/run.log";
  Invocation pretty = hostile_preview({"--report-time", "--test-threads", "1", "--logfile", log, "locale::"});
  pretty.env["LC_ALL"] = "de_DE.UTF-8";
  const Outcome r = run(pretty);
  ASSERT_TRUE(matches(r.out, "\nrunning 2 tests\ntest locale::a_switches_to_german ... ok {ANY}"))
      << "the German locale is missing (.ci/install-deps generates it)\n" << r.out;
  EXPECT_TRUE(matches(r.out, "\nrunning 2 tests\ntest locale::a_switches_to_german ... ok <{TIME}s>\n"
                             "test locale::b_compares_doubles ... FAILED <{TIME}s>\n\nfailures:\n\n"
                             "---- locale::b_compares_doubles stdout ----\n" +
                                 notice("locale::b_compares_doubles", "tests/fixtures/hostile.cpp:94:36",
                                        "assertion `left == right` failed\n  left: 0.5\n right: 0.25") +
                                 NOTE + "\n\nfailures:\n    locale::b_compares_doubles\n" +
                                 summary("FAILED", 1, 1, 13)))
      << r.out;
  EXPECT_TRUE(matches(read_file(log), "ok locale::a_switches_to_german <{TIME}s>\n"
                                      "failed locale::b_compares_doubles <{TIME}s>\n"))
      << read_file(log);

  Invocation terse = hostile_preview({"-q", "--test-threads", "1", "locale::a_"});
  terse.env["LC_ALL"] = "de_DE.UTF-8";
  EXPECT_TRUE(matches(run(terse).out, "\nrunning 1 test\n." + summary("ok", 1, 0, 14)));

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

  const Outcome out_of_memory =
      run(through_shell(hostile({"--test-threads", "64", "memory::"}), "ulimit -v 200000"));
  EXPECT_EQ(out_of_memory.exit_code, 101);
  EXPECT_TRUE(matches(out_of_memory.out,
                      "\nrunning 1 test\ntest memory::runs_out ... FAILED\n\nfailures:\n\n---- memory::runs_out stdout ----\n" +
                          notice("memory::runs_out", "tests/fixtures/hostile.cpp:100:14",
                                 "exception thrown: std::bad_alloc: std::bad_alloc") +
                          NOTE + "\n\nfailures:\n    memory::runs_out\n" + summary("FAILED", 0, 1, 14)))
      << out_of_memory.out;
}

TEST(HostileTests, NamesKeepTheReportsWellFormed) {
  const std::string dir = temp_dir();
  const std::string log = dir + "/run.log";
  const std::string invalid = "names::invalid_\xEF\xBF\xBD\xEF\xBF\xBD(";

  const Outcome json = run(hostile_preview({"--format", "json", "--test-threads", "1", "names::"}));
  EXPECT_TRUE(matches(json.out,
                      "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2 }\n"
                      "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" + invalid + "\" }\n"
                      "{ \"type\": \"test\", \"name\": \"" + invalid + "\", \"event\": \"ok\" }\n"
                      "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"names::line\\nfeed\" }\n"
                      "{ \"type\": \"test\", \"name\": \"names::line\\nfeed\", \"event\": \"ok\" }\n"
                      "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 2, \"failed\": 0, \"ignored\": 0, "
                      "\"measured\": 0, \"filtered_out\": 13, \"exec_time\": {TIME} }\n"))
      << json.out;
  const Outcome listing = run(hostile_preview({"--format", "json", "--list", "names::"}));
  EXPECT_TRUE(matches(listing.out, "{ANY}\"name\": \"" + invalid + "\", {ANY}")) << listing.out;

  // A line feed is shown as backslash and n, so every record keeps its one line.
  const Outcome pretty = run(hostile({"--test-threads", "1", "--logfile", log, "names::line"}));
  EXPECT_TRUE(matches(pretty.out, "\nrunning 1 test\ntest names::line\\nfeed ... ok\n" + summary("ok", 1, 0, 14)))
      << pretty.out;
  EXPECT_EQ(read_file(log), "ok names::line\\nfeed\n");
  const Outcome listed = run(hostile({"--list", "--logfile", log, "names::line"}));
  EXPECT_EQ(listed.out, "names::line\\nfeed: test\n\n1 test, 0 benchmarks\n");
  EXPECT_EQ(read_file(log), "test names::line\\nfeed\n");
}

TEST(HostileTests, AssertionWithAMessageChecksTheCondition) {
  const Outcome r = run(hostile({"--exact", "api::assert_with_message"}));
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_TRUE(matches(r.out, "\nrunning 1 test\ntest api::assert_with_message ... FAILED\n\nfailures:\n\n"
                             "---- api::assert_with_message stdout ----\n" +
                                 notice("api::assert_with_message", "tests/fixtures/hostile.cpp:113:3",
                                        "balance must be 5") +
                                 NOTE + "\n\nfailures:\n    api::assert_with_message\n" +
                                 summary("FAILED", 0, 1, 14)))
      << r.out;
}

TEST(HostileTests, DuplicateNamesRefuseToStart) {
  const std::string error =
      "error: the test name `twin::same_name` is declared twice: at tests/fixtures/duplicate_a.cpp:7:14 and at "
      "tests/fixtures/duplicate_b.cpp:7:14\n";
  for (const Invocation& inv : {app({}, "fixture_duplicates"), app({"--list"}, "fixture_duplicates"),
                                app({"only_here"}, "fixture_duplicates")}) {
    const Outcome r = run(inv);
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error);
  }
}

TEST(HostileTests, ClosuresRunLikeAnyOtherTest) {
  const Outcome r = run(app({"--test-threads", "1"}, "fixture_closures"));
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(matches(r.out, "\nrunning 2 tests\ntest closure::holds_1 ... ok\ntest closure::holds_2 ... FAILED\n\n"
                             "failures:\n\n---- closure::holds_2 stdout ----\n" +
                                 notice("closure::holds_2", "tests/fixtures/closures.cpp:22:7",
                                        "assertion failed: *seen == 1") +
                                 NOTE + "\n\nfailures:\n    closure::holds_2\n" + summary("FAILED", 1, 1, 0)))
      << r.out;
}

TEST(HostileTests, ForkedChildNeverReachesTheRunner) {
  const std::string expected = "\nrunning 2 tests\ntest forking::child_fails ... ok\ntest forking::child_returns ... ok\n" +
                               summary("ok", 2, 0, 13);
  Invocation on_runner_thread = hostile({"--test-threads", "1", "forking::"});
  on_runner_thread.env["LD_PRELOAD"] = built("libfixture_refuse_threads.so");
  on_runner_thread.env["FIXTURE_SPAWN_ERROR"] = "EAGAIN";
  on_runner_thread.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  for (const Invocation& inv : {hostile({"--test-threads", "1", "forking::"}), on_runner_thread}) {
    const Outcome r = run(inv);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(matches(r.out, expected)) << r.out;
    EXPECT_EQ(r.err, "");  // the child ran no exit handler
  }
}

}  // namespace
}  // namespace e2e
