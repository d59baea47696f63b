// Faults from the environment and from misbehaving tests: closed or failing outputs, crashing
// tests, and load. Nothing may be lost, nothing may kill the runner by a signal of its own.
#include <signal.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "e2e/expect.hpp"
#include "e2e/golden.hpp"
#include "e2e/line_information.hpp"

namespace e2e {
namespace {

const std::string IO_ERROR = "error: io error when listing tests: ";

std::vector<Invocation> every_format(std::vector<std::string> args, const std::string& program) {
  std::vector<Invocation> all;
  for (const char* format : {"pretty", "terse", "json", "junit"}) {
    Invocation inv{.program = built(program), .args = {"-Z", "unstable-options", "--format", format}};
    inv.args.insert(inv.args.end(), args.begin(), args.end());
    inv.env["TESTRUN_PREVIEW"] = "1";
    all.push_back(inv);
  }
  return all;
}

TEST(Faults, StandardOutputClosedBeforeAListingOrARun) {
  GoldenFile golden;
  for (const auto& args : {std::vector<std::string>{"--list"}, std::vector<std::string>{}}) {
    for (Invocation inv : every_format(args, "app_tests")) {
      inv.close_stdout = true;
      golden.expect(inv, run(inv));
    }
  }
}

TEST(Faults, StandardOutputClosedInTheMiddle) {
  // Far more output than a pipe holds, so the runner is still writing when the reader goes
  // (--show-output makes even the terse report list every name at the end). Which 100 bytes
  // arrive depends on the order tests finish in, so the status and the error are compared.
  GoldenFile golden;
  for (const auto& args : {std::vector<std::string>{"--list"}, std::vector<std::string>{"many::", "--show-output"}}) {
    for (Invocation inv : every_format(args, "fixture_load")) {
      inv.stdout_limit = 100;
      const Outcome r = run(inv);
      EXPECT_TRUE(golden.check(describe(inv) + ": status", status_text(r) + "\n"));
      EXPECT_TRUE(golden.check(describe(inv) + ": stderr", r.err));
    }
  }
}

TEST(Faults, LogFileThatCannotBeWritten) {
  // The listing's console line comes before its log line; the run's result never shows. The
  // last is a directory nobody may create files in, not even root.
  GoldenFile golden;
  const Invocation full_list = app({"--list", "--logfile", "/dev/full"});
  const Invocation full_run = app({"--test-threads", "1", "--logfile", "/dev/full"});
  const Invocation read_only = app({"--logfile", "/sys/testrun.log"});
  for (const Invocation& inv : {full_list, full_run, read_only}) golden.expect(inv, run(inv));
}

TEST(Faults, TestThatCrashesTheProcessKeepsItsOutput) {
  struct Case {
    const char* test;
    int signal;
  };
  for (const Case& c : {Case{"crash::null_dereference", SIGSEGV}, Case{"crash::abort_call", SIGABRT},
                        Case{"crash::terminate_call", SIGABRT}}) {
    // On threads a crash ends the run (in a process of its own, Isolation covers it).
    Invocation inv = isolated(app({"--exact", c.test}, "fixture_crashes"), "thread");
    // Under the sanitizers, let the runner's own handler see the signal.
    inv.env["ASAN_OPTIONS"] = "handle_segv=0:detect_leaks=0";
    inv.env["TSAN_OPTIONS"] = "handle_segv=0";
    const Outcome r = run(inv);
    EXPECT_EQ(r.signal, c.signal) << c.test;
    EXPECT_TRUE(matches(r.out, "{ANY}output before the crash\n")) << c.test << "\n" << r.out;
    EXPECT_TRUE(matches(r.err, "{ANY}thread '" + std::string(c.test) + "' ({TID}) panicked at {ANY}"))
        << c.test << "\n" << r.err;
  }
}

// The crashing frame of crash::null_dereference in its backtrace, as this build shows it.
std::string crash_backtrace() {
  if (!built_with_backtrace) return backtrace_unavailable;
  return std::string("stack backtrace:\n{ANY}: ") +
         (built_with_demangler ? "crash::store_through_null()" : "_ZN5crash18store_through_nullEv") + "\n";
}

TEST(Faults, BacktraceOfACrashShowsDemangledNames) {
  // On threads; the next test has it in a process of its own.
  Invocation inv = isolated(app({"--exact", "crash::null_dereference"}, "fixture_crashes"), "thread");
  inv.env["ASAN_OPTIONS"] = "handle_segv=0:detect_leaks=0";
  inv.env["TSAN_OPTIONS"] = "handle_segv=0";
  inv.env["TESTRUN_BACKTRACE"] = "1";
  const Outcome r = run(inv);
  EXPECT_EQ(r.signal, SIGSEGV);
  // Under ThreadSanitizer its own signal trampoline comes first.
  EXPECT_TRUE(matches(r.err, "{ANY}" + crash_backtrace() + "{ANY}")) << r.err;
  if (built_with_demangler) {
    EXPECT_EQ(r.err.find(": _Z"), std::string::npos) << r.err;
  }
}

// A crash in a test's own process is told as on a thread: the notice names the test and the crash,
// the backtrace follows, all of it in the test's output, before the note of how the process ended.
TEST(Faults, BacktraceOfACrashInItsOwnProcess) {
  Invocation inv = app({"--exact", "crash::null_dereference"}, "fixture_crashes");
  inv.env = {{"ASAN_OPTIONS", "handle_segv=0:detect_leaks=0"}, {"TSAN_OPTIONS", "handle_segv=0"},
             {"TESTRUN_BACKTRACE", "1"}, {"TESTRUN_ISOLATE", "process"}};
  const Outcome r = run(inv);
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_TRUE(matches(r.out, "{ANY}---- crash::null_dereference stdout ----\n{ANY}"
                             "thread 'crash::null_dereference' ({TID}) panicked at tests/fixtures/crashes.cpp:{ANY}\n"
                             "fatal signal: Segmentation fault\n" + crash_backtrace() + "{ANY}"
                             "note: the test's process was killed by SIGSEGV (Segmentation fault)\n{ANY}"))
      << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(Faults, ExceptionsAndMustFailTests) {
  const Outcome r = run(app({"--test-threads", "1", "exception", "must_fail"}, "fixture_crashes"));
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_TRUE(matches(r.out, "{ANY}test crash::must_fail_and_does ... ok\n"
                             "test crash::must_fail_but_passes ... FAILED\n"
                             "test crash::other_exception ... FAILED\n"
                             "test crash::standard_exception ... FAILED\n{ANY}"))
      << r.out;
  EXPECT_TRUE(matches(r.out, "{ANY}---- crash::standard_exception stdout ----\noutput before the throw\n\n"
                             "thread 'crash::standard_exception' ({TID}) panicked at {ANY}:\n"
                             "exception thrown: std::runtime_error: disk on fire\n{ANY}"))
      << r.out;
  EXPECT_TRUE(matches(r.out, "{ANY}note: test did not panic as expected\n{ANY}")) << r.out;
  EXPECT_TRUE(matches(r.out, "{ANY}test result: FAILED. 1 passed; 3 failed; 0 ignored; 0 measured; 3 filtered "
                             "out; finished in {TIME}s\n\n"))
      << r.out;
}

TEST(Faults, RefusedThreadStart) {
  const auto refusing = [](const char* error, Invocation inv) {
    inv.env["LD_PRELOAD"] = built("libfixture_refuse_threads.so");
    inv.env["FIXTURE_SPAWN_ERROR"] = error;
    inv.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    return inv;
  };
  // Reused workers refused alike give the same outputs, and so does a process per test, whose
  // reports the runner's thread reads instead of a thread of their own.
  GoldenFile golden;
  const auto expect_in_both_modes = [&](const Invocation& inv) {
    golden.expect(inv, run(inv));
    Invocation reused = inv;
    reused.env["TESTRUN_REUSE_THREADS"] = "1";
    golden.expect(inv, run(reused));
    golden.expect(inv, run(isolated(inv, "process")));
  };
  // For now: each test runs on the runner's own thread instead, one after the other.
  expect_in_both_modes(refusing("EAGAIN", app({})));
  // In a process per test the test still has a process of its own, whose thread it names.
  const std::string failing_thread = suite_runs_processes() ? DASH : "main";
  for (const char* reuse : {"0", "1"}) {
    Invocation failing = refusing("EAGAIN", app({}, "app_tests_fail_refresh"));
    failing.env["TESTRUN_REUSE_THREADS"] = reuse;
    const Outcome failing_later = run(failing);
    EXPECT_EQ(failing_later.exit_code, 101) << reuse;
    EXPECT_TRUE(matches(failing_later.out, "{ANY}---- " + DASH + " stdout ----\n\nthread '" + failing_thread +
                                           "' ({TID}) panicked at crates\\app\\src\\main.cpp:6901:9:\n{ANY}"))
        << failing_later.out;
  }

  // The test on the runner's thread keeps every run setting: capture, times, limits, measurement.
  Invocation limited = preview({"--ensure-time"});
  limited.env["TESTRUN_TIME_UNIT"] = "0,0";
  for (const Invocation& settings : {preview({"--report-time"}), limited, app({"--bench"}, "fixture_small")}) {
    expect_in_both_modes(refusing("EAGAIN", settings));
  }

  // For good: a fatal failure on the runner's thread, before any result.
  expect_in_both_modes(refusing("EPERM", app({})));
}

TEST(Faults, TenThousandTestsOnSixtyFourThreads) {
  const Outcome terse = run(app({"-q", "--test-threads", "64", "many::"}, "fixture_load"));
  ASSERT_EQ(terse.exit_code, 0) << terse.err;
  // Rows of 87 marks, each ended by its counter, then the last partial row.
  std::string expected = "\nrunning 10000 tests\n";
  for (int done = 87; done <= 10000; done += 87) expected += std::string(87, '.') + " " + std::to_string(done) + "/10000\n";
  expected += std::string(10000 % 87, '.') + "\ntest result: ok. 10000 passed; 0 failed; 0 ignored; 0 measured; 65 "
                                              "filtered out; finished in {TIME}s\n\n";
  EXPECT_TRUE(matches(terse.out, expected)) << terse.out.substr(0, 500);

  Invocation json = preview({"--format", "json", "--test-threads", "64", "many::"}, "fixture_load");
  const Outcome j = run(json);
  ASSERT_EQ(j.exit_code, 0);
  EXPECT_TRUE(valid_json_lines(j.out));
  std::istringstream lines(j.out);
  std::multiset<std::string> started, finished;
  std::string line;
  while (std::getline(lines, line)) {
    const auto name_at = line.find("\"name\": \"");
    if (name_at == std::string::npos) continue;
    const std::string name = line.substr(name_at + 9, line.find('"', name_at + 9) - name_at - 9);
    (line.find("\"event\": \"started\"") != std::string::npos ? started : finished).insert(name);
  }
  EXPECT_EQ(started.size(), 10000u);
  EXPECT_EQ(std::set<std::string>(started.begin(), started.end()).size(), 10000u);
  EXPECT_EQ(finished, started);  // every result exactly once
  EXPECT_TRUE(matches(j.out, "{ANY}\n{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 10000, \"failed\": 0, "
                             "\"ignored\": 0, \"measured\": 0, \"filtered_out\": 65, \"exec_time\": {TIME} }\n"));

  const Outcome junit = run(preview({"--format", "junit", "--test-threads", "64", "many::"}, "fixture_load"));
  ASSERT_EQ(junit.exit_code, 0);
  std::string cases;
  for (std::size_t at = 0; (at = junit.out.find("<testcase classname=\"many\" name=\"", at)) != std::string::npos; ++at) {
    cases += "many." + junit.out.substr(at + 33, 10) + ":ok\n";
  }
  EXPECT_EQ(std::count(cases.begin(), cases.end(), '\n'), 10000);
  EXPECT_TRUE(valid_junit(junit.out, cases));
}

TEST(Faults, HundredMegabytesOfCapturedOutputIntact) {
  const Outcome r = run(app({"--exact", "output::big", "--show-output"}, "fixture_load"));
  ASSERT_EQ(r.exit_code, 0);
  std::string expected;
  expected.reserve(100u << 20);
  char line[32];
  for (long i = 0; i < 100L * 1024 * 1024 / 16; ++i) {
    std::snprintf(line, sizeof line, "line %010ld\n", i);
    expected += line;
  }
  const std::string head = "---- output::big stdout ----\n";
  const auto at = r.out.find(head);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(r.out.compare(at + head.size(), expected.size(), expected), 0);
  EXPECT_EQ(r.out.substr(at + head.size() + expected.size(), 2), "\n\n");
}

TEST(Faults, ManyTestsFailingAtOnceShareOneNote) {
  // The 64 tests wait for one another, which only threads of one process can.
  const Outcome r = run(isolated(app({"--test-threads", "64", "together::"}, "fixture_load"), "thread"));
  EXPECT_EQ(r.exit_code, 101);
  std::size_t notes = 0;
  for (std::size_t at = 0; (at = r.out.find(NOTE, at)) != std::string::npos; at += NOTE.size()) ++notes;
  EXPECT_EQ(notes, 1u);
  std::size_t notices = 0;
  for (std::size_t at = 0; (at = r.out.find("panicked at", at)) != std::string::npos; ++at) ++notices;
  EXPECT_EQ(notices, 64u);
  EXPECT_TRUE(matches(r.out, "{ANY}test result: FAILED. 0 passed; 64 failed; 0 ignored; 0 measured; 10001 filtered "
                             "out; finished in {TIME}s\n\n"));
}

TEST(Faults, NoticesOfSimultaneousFailuresNeverInterleave) {
  // Uncaptured, every notice and its backtrace go to standard error as they are written.
  // The 64 tests wait for one another, which only threads of one process can.
  Invocation inv = isolated(app({"--nocapture", "--test-threads", "64", "together::"}, "fixture_load"), "thread");
  inv.env["TESTRUN_BACKTRACE"] = "1";
  const Outcome r = run(inv);
  EXPECT_EQ(r.exit_code, 101);
  // Each block whole, its lines counted so that no pattern spans into a neighbour's.
  const bool lines = built_with_backtrace && has_line_information("fixture_load");
  const std::string block =
      "\nthread 'together::test_{TID}' ({TID}) panicked at tests/fixtures/load.cpp:{TID}:{TID}:\n"
      "failed together\n" +
      (built_with_backtrace
           ? "stack backtrace:\n  0: {ANY}fail_together{ANY}\n" +
                 std::string(lines ? "             at {ANY}/tests/fixtures/load.cpp:{TID}\n" : "")
           : backtrace_unavailable);
  std::set<std::string> names;
  const std::string opener = "\nthread '";
  ASSERT_TRUE(r.err.starts_with(opener)) << r.err;
  for (std::size_t at = 0; at != std::string::npos;) {
    const std::size_t next = r.err.find(opener, at + 1);
    const std::string one = r.err.substr(at, next == std::string::npos ? std::string::npos : next - at);
    ASSERT_TRUE(matches(one, block) && std::count(one.begin(), one.end(), '\n') == (lines ? 6 : 5)) << one;
    names.insert(one.substr(opener.size(), one.find('\'', opener.size()) - opener.size()));
    at = next;
  }
  EXPECT_EQ(names.size(), 64u);
}

// The runner survives a closed standard output by its own SIGPIPE handling; the programs a
// test starts must still get the default one, or `yes | head -n 1` never ends by the signal.
TEST(Faults, CommandsATestRunsEndByABrokenPipe) {
  for (const char* threads : {"1", "2"}) {
    const Outcome r = run(app({"--test-threads", threads}, "fixture_commands"));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(matches(r.out, "\nrunning 1 test\n{ANY} ... ok\n{ANY}test result: ok. 1 passed{ANY}")) << r.out;
  }
}

}  // namespace
}  // namespace e2e
