// A process per test: a test that ends its process, hangs or writes around the capture fails
// alone and the run goes on; everything else reads as it does on threads.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <string_view>

#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

Invocation isolated(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  Invocation inv{.program = built("fixture_isolation"), .args = std::move(args), .env = std::move(env)};
  inv.env["TESTRUN_ISOLATE"] = "process";
  // Under the sanitizers, the child's own handler sees the signal.
  inv.env["ASAN_OPTIONS"] = "handle_segv=0:handle_abort=0:detect_leaks=0";
  inv.env["TSAN_OPTIONS"] = "handle_segv=0:handle_abort=0";
  return inv;
}

TEST(Isolation, EachEndingFailsItsTestAlone) {
  GoldenFile golden;
  const Invocation inv = isolated({"--test-threads", "1", "--skip", "hangs", "--skip", "l_flaky", "--skip", "m_always"});
  golden.expect(inv, run(inv));
}

TEST(Isolation, WithoutCaptureTheProcessWritesStraightThrough) {
  GoldenFile golden;
  const Invocation inv = isolated({"--nocapture", "--test-threads", "1", "f_every_writer", "i_passes"});
  golden.expect(inv, run(inv));
}

TEST(Isolation, EveryFormatOnSeveralProcesses) {
  GoldenFile golden;
  for (const char* format : {"pretty", "terse", "json", "junit"}) {
    Invocation inv = isolated({"-Z", "unstable-options", "--format", format, "--exact", "isolated::a_null_dereference",
                               "isolated::c_exit", "isolated::f_every_writer", "isolated::i_passes"},
                              {{"TESTRUN_PREVIEW", "1"}, {"TESTRUN_THREADS", "1"}});
    golden.expect(inv, run(inv));
  }
}

// Where the mode does not show, the reports are those of threads, byte for byte.
TEST(Isolation, ReportsAsThreadsDo) {
  GoldenFile golden;
  for (const char* program : {"app_tests", "app_tests_fail_refresh"}) {
    for (const char* format : {"pretty", "terse", "json", "junit"}) {
      Invocation inv = preview({"--format", format, "--test-threads", "1", "--report-time", "--logfile", "/dev/null"}, program);
      golden.expect(inv, run(inv));
      for (const char* mode : {"thread", "process"}) {
        Invocation in_mode = inv;
        in_mode.env["TESTRUN_ISOLATE"] = mode;
        golden.expect(inv, run(in_mode));
      }
    }
  }
}

// The note of how to see a backtrace comes once in a run however many tests fail, in
// processes of their own as on threads.
TEST(Isolation, TheBacktraceNoteShowsOnceInARun) {
  for (const char* mode : {"thread", "process"}) {
    Invocation inv = app({"--test-threads", "4"}, "fixture_assertions");
    inv.env["TESTRUN_ISOLATE"] = mode;
    const Outcome r = run(inv);
    EXPECT_EQ(r.exit_code, 101) << mode;
    std::size_t notes = 0;
    for (std::size_t at = 0; (at = r.out.find(NOTE, at)) != std::string::npos; at += NOTE.size()) ++notes;
    EXPECT_EQ(notes, 1u) << mode << "\n" << r.out;
    EXPECT_NE(r.out.find("\ntest result: FAILED. "), std::string::npos) << mode;
  }
}

// A list the program hands the runner itself, out of name order and with closures: each test
// runs in its process as on a thread, there with every processor the run may use.
TEST(Isolation, AProgramsOwnListRunsAsOnThreads) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  GoldenFile golden;
  for (const char* mode : {"thread", "process"}) {
    Invocation inv{.program = built("fixture_own_list"), .args = {"--test-threads", "1"}};
    inv.env = {{"TESTRUN_ISOLATE", mode}, {"FIXTURE_PROCESSORS", std::to_string(CPU_COUNT(&allowed))}};
    // The processor count differs from machine to machine: the case is named without it.
    golden.expect("fixture_own_list --test-threads 1", run(inv));
  }
}

// A launcher killed from outside fails the test it was running (and any it is given later): the
// run never waits for a result that cannot come, whichever test of the list killed it. A retry
// runs on a launcher that is still there.
TEST(Isolation, ALauncherKilledFromOutsideFailsItsTestsAndTheRunEnds) {
  GoldenFile golden;
  const std::string once = temp_dir() + "/killed once";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {{"--test-threads", "1", "--exact", "isolated::i_passes", "isolated::n_kills_its_launcher"},
       {{"FIXTURE_KILL_LAUNCHER", "1"}}},
      {{"--exact", "isolated::n_kills_its_launcher"}, {{"FIXTURE_KILL_LAUNCHER", "1"}}},
      {{"--test-threads", "2", "--exact", "isolated::i_passes", "isolated::n_kills_its_launcher_once"},
       {{"TESTRUN_RETRIES", "1"}}},
  };
  for (const Case& c : cases) {
    const Invocation shown = isolated(c.args, c.env);
    Invocation inv = shown;
    inv.env["FIXTURE_KILL_ONCE_FILE"] = once;
    inv.bound = std::chrono::seconds(20);
    ::unlink(once.c_str());
    golden.expect(shown, run(inv));
  }
}

// The process of a test whose launcher ended goes too: nothing else would end it.
TEST(Isolation, ATestsProcessEndsWithItsLauncher) {
  const std::string pid_file = temp_dir() + "/pid";
  Invocation inv = isolated({"--exact", "isolated::n_kills_its_launcher"},
                            {{"FIXTURE_KILL_LAUNCHER", "1"}, {"FIXTURE_PID_FILE", pid_file}});
  inv.bound = std::chrono::seconds(20);
  const Outcome r = run(inv);
  EXPECT_EQ(r.exit_code, 101) << r.out;
  const pid_t pid = static_cast<pid_t>(std::stol(read_file(pid_file)));
  const bool gone = ends_within(pid, std::chrono::seconds(1));
  EXPECT_TRUE(gone) << "the test's process outlived its launcher";
  if (!gone) ::kill(pid, SIGKILL);
}

// What a test does to the processes around it never holds the run: processes it leaves behind
// (its own group's, or a session's of their own) hold its descriptors but not its verdict, under
// a time limit too, and a launcher it stops goes on.
TEST(Isolation, ATestsProcessesNeverHoldTheRun) {
  GoldenFile golden;
  for (const Invocation& shown : {
           isolated({"--exact", "isolated::p_leaves_processes_behind"}, {{"FIXTURE_LEAVE_SECONDS", "10"}}),
           isolated({"--exact", "isolated::p_leaves_processes_behind"},
                    {{"FIXTURE_LEAVE_SECONDS", "10"}, {"TESTRUN_TIMEOUT", "1"}}),
           isolated({"--test-threads", "1", "--exact", "isolated::q_stops_its_launcher", "isolated::i_passes"},
                    {{"FIXTURE_STOP_LAUNCHER", "1"}}),
       }) {
    Invocation inv = shown;
    inv.bound = std::chrono::seconds(5);
    golden.expect(shown, run(inv));
  }
}

// A passing test's last line without its line feed, printed through C stdio, is still its output.
TEST(Isolation, APassingTestsUnfinishedLineIsKept) {
  GoldenFile golden;
  const Invocation inv = isolated({"--show-output", "--exact", "isolated::o_unfinished_printf_line"});
  golden.expect(inv, run(inv));
}

// A failure's message longer than a pipe holds reaches the report whole, as on threads.
TEST(Isolation, ALongResultArrivesWhole) {
  // Thread numbers and times as the golden files write them.
  const auto without_ids_and_times = [](std::string text) {
    const auto stand_in = [&](std::string_view before, std::string_view after, std::string_view chars,
                              std::string_view with) {
      for (std::size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
        const std::size_t from = at + before.size();
        std::size_t to = from;
        while (to < text.size() && chars.find(text[to]) != std::string_view::npos) ++to;
        if (to > from && text.compare(to, after.size(), after) == 0) text.replace(from, to - from, with);
      }
    };
    stand_in("(", ") panicked", "0123456789", "{TID}");
    stand_in("finished in ", "s", "0123456789.", "{TIME}");
    return text;
  };
  const Invocation inv = isolated({"--exact", "isolated::m_always_fails_with_a_long_message"});
  const Outcome in_process = run(inv);
  Invocation on_thread = inv;
  on_thread.env["TESTRUN_ISOLATE"] = "thread";
  const Outcome on_threads = run(on_thread);
  EXPECT_EQ(in_process.exit_code, 101);
  EXPECT_NE(in_process.out.find(std::string(100'000, 'x')), std::string::npos);
  EXPECT_EQ(without_ids_and_times(in_process.out), without_ids_and_times(on_threads.out));
  EXPECT_EQ(in_process.err, on_threads.err);
}

TEST(Isolation, TestOverItsLimitIsEndedAndTheRunGoesOn) {
  GoldenFile golden;
  // One ends at SIGTERM, one only at SIGKILL after the grace; the tests beside them still run.
  Invocation inv = isolated({"--test-threads", "3", "hangs", "i_passes"}, {{"TESTRUN_TIMEOUT", "0.5"}});
  // About a second: the one that ignores SIGTERM would otherwise sleep its 30 seconds.
  inv.bound = std::chrono::seconds(10);
  const Outcome r = run(inv);
  EXPECT_FALSE(r.overran);
  golden.expect(inv, r, {"SIGTERM first"});
}

// On threads a test cannot be stopped alone: the one over its limit ends the run as a crash
// does, with its output and a notice naming it and the limit, and the reports completed.
TEST(TimeLimitOnThreads, ATestOverItsLimitEndsTheRun) {
  E2E_SKIP_IN_PROCESSES("a crash, an exit or a time limit ends only that test's process, not the run, so the rest of the run reads differently (Isolation covers it)");
  GoldenFile golden;
  const std::string xml = temp_dir() + "/test.xml";
  const std::string readable_cases =
      "isolated.i_passes:ok\nisolated.j_hangs:failure\nisolated.k_hangs_past_sigterm:failure\n";
  for (const char* format : {"pretty", "junit"}) {
    Invocation shown = preview({"--format", format, "--test-threads", "2", "--exact", "isolated::i_passes",
                                "isolated::j_hangs", "isolated::k_hangs_past_sigterm"}, "fixture_isolation");
    shown.env["TESTRUN_TIMEOUT"] = "0.5";
    Invocation inv = shown;
    inv.env["TESTRUN_ISOLATE"] = "thread";
    inv.env["XML_OUTPUT_FILE"] = xml;
    ::unlink(xml.c_str());
    const Outcome r = run(inv);
    golden.expect(shown, r);
    const std::string document = read_file(xml);
    EXPECT_TRUE(golden.check(describe(shown) + ": XML_OUTPUT_FILE", document));
    EXPECT_TRUE(valid_junit(document, readable_cases));
    if (std::string(format) == "junit") {
      EXPECT_TRUE(valid_junit(r.out, readable_cases));
    }
  }
}

// A test that ends right at its limit either ends the run over its limit or is reported, and the
// run goes on: the limit never acts on a test whose thread is gone or has taken the next test.
// Forty tests of 49.0 to 49.6 ms under a limit of 50 ms, a few runs each way, on two
// processors, where the runner's thread takes results late enough for limits to fall due first.
TEST(TimeLimitOnThreads, ATestEndingAtItsLimitNeverHoldsTheRun) {
  E2E_SKIP_IN_PROCESSES("a test at its limit is its launcher's to end, which DeclaredTimeLimit covers");
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &two);
    ++taken;
  }
  // The programs run take this thread's processors.
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  struct Restore {
    cpu_set_t& to;
    ~Restore() { ::sched_setaffinity(0, sizeof to, &to); }
  } restore{allowed};
  for (const char* reuse : {"0", "1"}) {
    for (int round = 0; round < 16; ++round) {
      Invocation inv{.program = built("fixture_limits"), .args = {"at_the_limit"}};
      inv.env = {{"TESTRUN_TIMEOUT", "0.05"}, {"TESTRUN_ISOLATE", "thread"}, {"TESTRUN_REUSE_THREADS", reuse}};
      // A run ended over a limit leaves the threads of tests that finished meanwhile unjoined.
      inv.env["TSAN_OPTIONS"] = "report_thread_leaks=0";
      inv.bound = std::chrono::seconds(10);
      const Outcome r = run(inv);
      ASSERT_FALSE(r.overran) << "TESTRUN_REUSE_THREADS=" << reuse << ", round " << round << ":\n" << r.out << r.err;
      const bool passed = r.exit_code == 0 && r.out.find("test result: ok. 40 passed;") != std::string::npos;
      const bool ended = r.exit_code == 101 && r.err.find("\ntimed out after 0.05 s\n") != std::string::npos;
      EXPECT_TRUE(passed || ended) << "TESTRUN_REUSE_THREADS=" << reuse << ":\n" << r.out << r.err;
    }
  }
}

// A test whose thread blocks every signal cannot end the run on that thread: past the limit and
// half a second more, the runner reports its ending itself, both documents completed.
TEST(TimeLimitOnThreads, ATestThatBlocksEverySignalStillEndsTheRun) {
  E2E_SKIP_IN_PROCESSES("a crash, an exit or a time limit ends only that test's process, not the run, so the rest of the run reads differently (Isolation covers it)");
  GoldenFile golden;
  const std::string xml = temp_dir() + "/test.xml";
  const std::string readable_cases = "limits.a_passes:ok\nlimits.g_blocks_every_signal:failure\n";
  // The test's capture is read while its thread, which nothing can stop, may still write to it.
  const std::string suppressions = temp_dir() + "/tsan.supp";
  std::ofstream(suppressions) << "race:testrun::hooks::report_crash\n";
  for (const char* reuse : {"0", "1"}) {
    Invocation shown = preview({"--format", "junit", "--test-threads", "2", "--exact", "limits::a_passes",
                                "limits::g_blocks_every_signal"}, "fixture_limits");
    shown.env["TESTRUN_TIMEOUT"] = "0.5";
    Invocation inv = shown;
    inv.env["TESTRUN_ISOLATE"] = "thread";
    inv.env["TESTRUN_REUSE_THREADS"] = reuse;
    inv.env["XML_OUTPUT_FILE"] = xml;
    inv.env["TSAN_OPTIONS"] = "report_thread_leaks=0:suppressions=" + suppressions;
    inv.bound = std::chrono::seconds(10);
    ::unlink(xml.c_str());
    const Outcome r = run(inv);
    EXPECT_FALSE(r.overran) << "TESTRUN_REUSE_THREADS=" << reuse;
    golden.expect(shown, r);
    const std::string document = read_file(xml);
    EXPECT_TRUE(golden.check(describe(shown) + ": XML_OUTPUT_FILE", document));
    EXPECT_TRUE(valid_junit(document, readable_cases));
    EXPECT_TRUE(valid_junit(r.out, readable_cases));
  }
}

// A test's own limit takes the place of the run's, shorter or longer, and holds without one; on
// threads the test over it ends the run as over the run's, the documents naming it a timeout.
TEST(DeclaredTimeLimit, TakesThePlaceOfTheRunsLimit) {
  GoldenFile golden;
  const std::string xml = temp_dir() + "/test.xml";
  struct Case {
    const char* mode;
    const char* run_limit;  // TESTRUN_TIMEOUT, or null
    std::vector<std::string> args;
    std::string readable_cases;  // of both documents
  };
  const std::string own = "limits::b_hangs_past_its_own_limit", longer = "limits::c_outlasts_the_runs_limit";
  const Case cases[] = {
      {"process", nullptr, {"--test-threads", "1", "--skip", "bench_", "--skip", "blocks_", "--skip", "at_the_limit"},
       "limits.a_passes:ok\nlimits.b_hangs_past_its_own_limit:failure\nlimits.c_outlasts_the_runs_limit:ok\n"
       "limits.d_limit_out_of_range:failure\n"},
      {"process", "0.5", {"--test-threads", "1", "--exact", own, longer},
       "limits.b_hangs_past_its_own_limit:failure\nlimits.c_outlasts_the_runs_limit:ok\n"},
      {"thread", "0.5", {"--test-threads", "1", "--exact", "limits::a_passes", longer, "limits::d_limit_out_of_range"},
       "limits.a_passes:ok\nlimits.c_outlasts_the_runs_limit:ok\nlimits.d_limit_out_of_range:failure\n"},
      {"thread", nullptr, {"--test-threads", "2", "--exact", "limits::a_passes", own},
       "limits.a_passes:ok\nlimits.b_hangs_past_its_own_limit:failure\n"},
  };
  for (const Case& c : cases) {
    for (const char* format : {"pretty", "junit"}) {
      Invocation shown{.program = built("fixture_limits"), .args = {"-Z", "unstable-options", "--format", format}};
      shown.args.insert(shown.args.end(), c.args.begin(), c.args.end());
      shown.env = {{"TESTRUN_PREVIEW", "1"}, {"TESTRUN_ISOLATE", c.mode}};
      if (c.run_limit != nullptr) shown.env["TESTRUN_TIMEOUT"] = c.run_limit;
      Invocation inv = shown;
      inv.env["XML_OUTPUT_FILE"] = xml;
      inv.env["ASAN_OPTIONS"] = "handle_segv=0:handle_abort=0:detect_leaks=0";
      inv.env["TSAN_OPTIONS"] = "handle_segv=0:handle_abort=0";
      ::unlink(xml.c_str());
      const Outcome r = run(inv);
      golden.expect(shown, r);
      if (std::string(format) == "junit") {
        EXPECT_TRUE(valid_junit(r.out, c.readable_cases)) << describe(shown);
      } else {
        // The engine's document is the same whatever the console shows.
        const std::string document = read_file(xml);
        EXPECT_TRUE(golden.check(describe(shown) + ": XML_OUTPUT_FILE", document));
        EXPECT_TRUE(valid_junit(document, c.readable_cases)) << describe(shown);
      }
    }
  }
}

// Every way of running a test keeps the same limits: a test's own, else the run's, and for a
// measured benchmark a limit on each call, its measurement taking what it needs for calls that
// long. Within their limits the three runs read alike; a benchmark whose calls are over its
// limit fails in each with the same message, on threads ending the run.
TEST(DeclaredTimeLimit, EveryWayOfRunningATestKeepsTheSameLimits) {
  GoldenFile golden;
  const std::map<std::string, std::string> ways[] = {
      {{"TESTRUN_ISOLATE", "thread"}, {"TESTRUN_REUSE_THREADS", "0"}},
      {{"TESTRUN_ISOLATE", "thread"}, {"TESTRUN_REUSE_THREADS", "1"}},
      {{"TESTRUN_ISOLATE", "process"}}};
  for (const std::map<std::string, std::string>& way : ways) {
    const bool in_processes = way.at("TESTRUN_ISOLATE") == "process";
    const Invocation within{.program = built("fixture_limits"),
                            .args = {"--bench", "--test", "--exact", "limits::c_outlasts_the_runs_limit",
                                     "limits::e_bench_within_the_limit"},
                            .env = {{"TESTRUN_TIMEOUT", "0.5"}}};
    const Invocation over{.program = built("fixture_limits"),
                          .args = {"--bench", "--exact", "limits::f_bench_over_the_limit"},
                          .env = {{"TESTRUN_TIMEOUT", "0.1"}}};
    for (const bool over_its_limit : {false, true}) {
      const Invocation& shown = over_its_limit ? over : within;
      Invocation inv = shown;
      inv.env.insert(way.begin(), way.end());
      inv.env["ASAN_OPTIONS"] = "handle_segv=0:handle_abort=0:detect_leaks=0";
      inv.env["TSAN_OPTIONS"] = "handle_segv=0:handle_abort=0";
      inv.bound = std::chrono::seconds(20);
      const Outcome r = run(inv);
      EXPECT_FALSE(r.overran) << describe(inv);
      // Over its limit, a test on threads ends the run; in a process of its own it fails alone.
      const std::string ending = over_its_limit ? (in_processes ? ", in a process" : ", on threads") : "";
      golden.expect(describe(shown) + ending, r);
    }
  }
}

TEST(Isolation, MalformedSettingsEndTheRunBeforeItStarts) {
  GoldenFile golden;
  for (const auto& [name, value] : {std::pair{"TESTRUN_ISOLATE", "processes"}, std::pair{"TESTRUN_TIMEOUT", "0"},
                                    std::pair{"TESTRUN_TIMEOUT", "1.2345"}, std::pair{"TESTRUN_TIMEOUT", "-1"},
                                    std::pair{"TESTRUN_TIMEOUT", "1."}, std::pair{"TESTRUN_REPEAT", "0"},
                                    std::pair{"TESTRUN_REPEAT", "two"}, std::pair{"TESTRUN_RETRIES", "-1"}}) {
    Invocation inv = app({});
    inv.env[name] = value;
    golden.expect(inv, run(inv));
  }
}

// A malformed setting of how tests run ends only a run that comes to run its tests: help, an
// option error and a listing go as they would without it. Of several, the first in the order
// the run takes them ends it, before the thread-count variable is looked at.
TEST(Isolation, MalformedSettingsWaitForTheRun) {
  GoldenFile golden;
  using Env = std::map<std::string, std::string>;
  const std::pair<Env, std::vector<std::string>> cases[] = {
      {{{"TESTRUN_TIMEOUT", "0"}}, {"--list"}},
      {{{"TESTRUN_ISOLATE", "processes"}, {"TESTRUN_REPEAT", "0"}}, {"--color", "x"}},
      {{{"TESTRUN_RETRIES", "-1"}, {"TESTRUN_TIMEOUT", "0"}, {"TESTRUN_ISOLATE", "processes"}}, {}},
      {{{"TESTRUN_THREADS", "0"}, {"TESTRUN_REPEAT", "two"}}, {}},
  };
  for (const auto& [env, args] : cases) {
    Invocation inv = app({});
    inv.args = args;
    inv.env.insert(env.begin(), env.end());
    golden.expect(inv, run(inv));
  }
}

// Each round runs the whole selection again, in order, and is counted, benchmarks too (after
// every round of tests, as without rounds); in a process of its own a test starts from fresh
// globals in every round.
TEST(Repeat, TheSelectionRunsAgainInEachMode) {
  GoldenFile golden;
  for (const Invocation& inv : {preview({"--test-threads", "1"}), preview({"--format", "junit", "--test-threads", "1"}),
                                // A benchmark between two tests: the rounds' numbers must not meet.
                                app({"--bench", "--test-threads", "1"}, "fixture_small"),
                                app({"--bench", "--test", "--test-threads", "1"}, "fixture_small")}) {
    for (const char* mode : {"thread", "process"}) {
      Invocation in_mode = inv;
      in_mode.env["TESTRUN_REPEAT"] = "2";
      in_mode.env["TESTRUN_ISOLATE"] = mode;
      // Rounds numbered into each other once left the run waiting for good.
      in_mode.bound = std::chrono::seconds(30);
      Invocation shown = inv;
      shown.env["TESTRUN_REPEAT"] = "2";
      const Outcome r = run(in_mode);
      EXPECT_FALSE(r.overran) << describe(shown);
      golden.expect(shown, r);
    }
  }
  Invocation fresh = isolated({"-q", "--test-threads", "2", "h_fresh_globals"}, {{"TESTRUN_REPEAT", "3"}});
  golden.expect(fresh, run(fresh));
}

// A failed test runs again: one that passes later counts as passed and is named flaky, one that
// never does fails with every attempt's output; in a process or on a thread of its own alike.
TEST(Retries, AFlakyTestPassesOnALaterAttempt) {
  GoldenFile golden;
  const std::string count_file = temp_dir() + "/attempts";
  const std::string xml = temp_dir() + "/test.xml";
  for (const char* format : {"pretty", "terse", "json", "junit"}) {
    Invocation inv = preview({"--format", format, "--test-threads", "1", "--exact", "isolated::l_flaky",
                              "isolated::m_always_fails", "isolated::i_passes"}, "fixture_isolation");
    inv.env["TESTRUN_RETRIES"] = "2";
    for (const char* mode : {"thread", "process"}) {
      // Thread mode gives the backtrace note once per process, so each mode has its blocks.
      Invocation shown = inv;
      shown.env["TESTRUN_ISOLATE"] = mode;
      Invocation in_mode = shown;
      in_mode.env["FLAKY_COUNT_FILE"] = count_file;
      in_mode.env["XML_OUTPUT_FILE"] = xml;
      ::unlink(count_file.c_str());
      ::unlink(xml.c_str());
      const Outcome r = run(in_mode);
      golden.expect(shown, r);
      const std::string readable_cases =
          "isolated.i_passes:ok\n"
          "isolated.l_flaky:ok flakyFailure(assert, assertion `count >= 3` failed|  left: 1| right: 3, output)"
          " flakyFailure(assert, assertion `count >= 3` failed|  left: 2| right: 3, output)\n"
          "isolated.m_always_fails:failure rerunFailure(assert, assertion `1 == 2` failed|  left: 1| right: 2, output)"
          " rerunFailure(assert, assertion `1 == 2` failed|  left: 1| right: 2, output)\n";
      if (std::string(format) == "junit") {
        EXPECT_TRUE(valid_junit(r.out, readable_cases)) << mode;
      }
      // The engine's document is the same whatever the console shows.
      if (std::string(format) == "pretty") {
        const std::string document = read_file(xml);
        EXPECT_TRUE(golden.check(describe(shown) + ": XML_OUTPUT_FILE", document));
        EXPECT_TRUE(valid_junit(document, readable_cases)) << mode;
      }
    }
  }
}

// The note of a failed attempt (here the signal that ended its process) stays in what every
// report keeps of it, under that attempt's header.
TEST(Retries, AFailedAttemptKeepsItsNote) {
  GoldenFile golden;
  const std::string xml = temp_dir() + "/test.xml";
  for (const char* format : {"pretty", "json"}) {
    const Invocation inv = isolated({"-Z", "unstable-options", "--format", format, "--test-threads", "1", "--exact",
                                     "isolated::b_abort"},
                                    {{"TESTRUN_RETRIES", "1"}, {"TESTRUN_PREVIEW", "1"}});
    Invocation with_document = inv;
    with_document.env["XML_OUTPUT_FILE"] = xml;
    golden.expect(inv, run(with_document));
    if (std::string(format) == "pretty") {
      const std::string document = read_file(xml);
      EXPECT_TRUE(golden.check(describe(inv) + ": XML_OUTPUT_FILE", document));
      EXPECT_TRUE(valid_junit(document, "isolated.b_abort:failure rerunFailure(crash, the test's process was killed by SIGABRT (Aborted), output)\n"));
    }
  }
}

}  // namespace
}  // namespace e2e
