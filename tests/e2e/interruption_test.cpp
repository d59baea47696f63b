// A run ended from outside (a build system's time limit, Ctrl-C, a closed terminal) or by
// several crashes at once still leaves whole reports, and the process ends by the signal.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

const std::vector<std::string> ORDERS = {"a first", "b first"};

struct Interruption {
  int number;
  std::string name;
};

// A passing and a failing test have reported; two tests still run, each with output.
Invocation interrupted_run(const std::string& dir, std::vector<std::string> head) {
  Invocation inv{.program = built("fixture_interrupted"), .args = std::move(head)};
  for (const char* name : {"a_passes", "b_fails", "c_hangs", "d_hangs"}) {
    inv.args.push_back(std::string("interrupted::") + name);
  }
  inv.env["FIXTURE_MARKER"] = dir + "/marker";
  // Under the sanitizers, let the runner's own handler see the signal.
  inv.env["ASAN_OPTIONS"] = "handle_segv=0:detect_leaks=0";
  inv.env["TSAN_OPTIONS"] = "handle_segv=0";
  return inv;
}

Invocation preview(Invocation inv) {
  inv.args.insert(inv.args.begin(), {"-Z", "unstable-options"});
  inv.env["TESTRUN_PREVIEW"] = "1";
  return inv;
}

// What a JUnit reader finds in the document of the interrupted run, in its order.
std::string interrupted_cases(const std::string& document) {
  const bool a_first = document.find("\"a_passes\"") < document.find("\"b_fails\"");
  return std::string(a_first ? "interrupted.a_passes:ok\ninterrupted.b_fails:failure\n"
                             : "interrupted.b_fails:failure\ninterrupted.a_passes:ok\n") +
         "interrupted.c_hangs:failure\ninterrupted.d_hangs:failure\n";
}

void expect_outcome(GoldenFile& golden, const std::string& name, const Outcome& r) {
  EXPECT_TRUE(golden.check(name + ": status", status_text(r) + "\n"));
  EXPECT_TRUE(golden.check_one_of({name + ": stdout, a first", name + ": stdout, b first"}, r.out));
  EXPECT_TRUE(golden.check(name + ": stderr", r.err));
}

// Each signal that asks a process to end, and a fatal one sent from outside: both documents
// complete, with the running tests interrupted and their output; the marker of a run that did
// not end normally stays; the process ends by the signal.
TEST(InterruptedRun, JunitDocumentsAreCompleted) {
  E2E_SKIP_IN_PROCESSES("an interrupted run ends its tests' processes and reads differently (InterruptedRun.ProcessPerTest* cover it)");
  GoldenFile golden;
  const Interruption interruptions[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"},
                                        {SIGQUIT, "SIGQUIT"}, {SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}};
  for (const Interruption& interruption : interruptions) {
    const std::string dir = temp_dir();
    Invocation inv = preview(interrupted_run(dir, {"--format", "junit", "--test-threads", "2", "--exact"}));
    inv.env["XML_OUTPUT_FILE"] = dir + "/test.xml";
    inv.env["TEST_PREMATURE_EXIT_FILE"] = dir + "/premature";
    inv.signals = {{.number = interruption.number, .after_file = dir + "/marker"}};
    const Outcome r = run(inv);
    expect_outcome(golden, interruption.name, r);
    EXPECT_EQ(r.signal, interruption.number);
    EXPECT_TRUE(valid_junit(r.out, interrupted_cases(r.out))) << interruption.name;
    const std::string engine_document = read_file(dir + "/test.xml");
    EXPECT_TRUE(valid_junit(engine_document, interrupted_cases(engine_document))) << interruption.name;
    EXPECT_EQ(::access((dir + "/premature").c_str(), F_OK), 0) << interruption.name;
  }
}

TEST(InterruptedRun, JsonStreamEndsWithWholeLines) {
  E2E_SKIP_IN_PROCESSES("an interrupted run ends its tests' processes and reads differently (InterruptedRun.ProcessPerTest* cover it)");
  GoldenFile golden;
  const std::string dir = temp_dir();
  Invocation inv = preview(interrupted_run(dir, {"--format", "json", "--test-threads", "2", "--exact"}));
  inv.signals = {{.number = SIGTERM, .after_file = dir + "/marker"}};
  const Outcome r = run(inv);
  expect_outcome(golden, "json", r);
  EXPECT_TRUE(valid_json_lines(r.out));
}

// The console report shows what had finished; the notice and the running tests' output follow.
TEST(InterruptedRun, ConsoleShowsTheRunningTestsAndTheirOutput) {
  E2E_SKIP_IN_PROCESSES("an interrupted run ends its tests' processes and reads differently (InterruptedRun.ProcessPerTest* cover it)");
  GoldenFile golden;
  const std::string dir = temp_dir();
  Invocation inv = interrupted_run(dir, {"--test-threads", "2", "--exact"});
  inv.signals = {{.number = SIGINT, .after_file = dir + "/marker"}};
  expect_outcome(golden, "pretty", run(inv));
}

// In a process per test the notice names the tests running in child processes, their output so
// far is read from the files their processes write into, as on threads, and their processes end
// with the run.
TEST(InterruptedRun, ProcessPerTestNamesItsRunningTestsAndEndsThem) {
  const std::string dir = temp_dir();
  Invocation inv = preview(interrupted_run(dir, {"--format", "junit", "--test-threads", "2", "--exact"}));
  inv.env["TESTRUN_ISOLATE"] = "process";
  inv.signals = {{.number = SIGTERM, .after_file = dir + "/marker"}};
  inv.env["XML_OUTPUT_FILE"] = dir + "/test.xml";
  const Outcome r = run(inv);
  GoldenFile golden;
  expect_outcome(golden, "SIGTERM", r);
  EXPECT_TRUE(valid_junit(r.out, interrupted_cases(r.out)));
  const std::string engine_document = read_file(dir + "/test.xml");
  EXPECT_TRUE(valid_junit(engine_document, interrupted_cases(engine_document)));
  EXPECT_NE(engine_document.find("<![CDATA[c so far]]>"), std::string::npos) << engine_document;
  for (const char* test : {".c", ".d"}) {
    const pid_t pid = static_cast<pid_t>(std::stol(read_file(dir + "/marker" + test)));
    EXPECT_NE(::kill(pid, 0), 0) << test << "'s process outlived the run";
  }
}

// A test that ignores SIGTERM gets SIGKILL after the grace, also when the signal reached the
// launchers as well (Ctrl-C reaches the terminal's whole group) and none is left to end it.
TEST(InterruptedRun, ProcessPerTestKillsATestThatIgnoresSigterm) {
  const std::string pid_file = temp_dir() + "/pid";
  Invocation inv{.program = built("fixture_isolation"), .args = {"--exact", "isolated::k_hangs_past_sigterm"}};
  inv.env = {{"TESTRUN_ISOLATE", "process"}, {"FIXTURE_PID_FILE", pid_file}};
  inv.own_group = true;
  inv.bound = std::chrono::seconds(20);
  inv.signals = {{.number = SIGTERM, .after_file = pid_file}};
  const Outcome r = run(inv);
  EXPECT_EQ(r.signal, SIGTERM) << status_text(r);
  const pid_t pid = static_cast<pid_t>(std::stol(read_file(pid_file)));
  // SIGKILL went before the run ended: the process is gone in moments.
  const bool gone = ends_within(pid, std::chrono::seconds(1));
  EXPECT_TRUE(gone) << "the test's process outlived the run";
  if (!gone) ::kill(pid, SIGKILL);
}

// Under nohup, or in a background job, the signal is ignored when the run begins: it stays
// ignored, and the run ends only by the next one.
TEST(InterruptedRun, SignalIgnoredAtTheStartStaysIgnored) {
  const std::string dir = temp_dir();
  const Invocation direct = interrupted_run(dir, {"--test-threads", "2", "--exact"});
  Invocation inv = direct;
  inv.program = "/bin/sh";
  inv.args = {"-c", "trap '' HUP; exec \"$0\" \"$@\"", direct.program};
  inv.args.insert(inv.args.end(), direct.args.begin(), direct.args.end());
  inv.signals = {{.number = SIGHUP, .after_file = dir + "/marker"},
                 {.number = SIGTERM, .after_file = dir + "/marker.later"}};
  const Outcome r = run(inv);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_TRUE(r.err.starts_with("\nerror: interrupted by SIGTERM while 2 tests were running:\n")) << r.err;
}

// The first Ctrl-C's ending is still writing a large output to a reader that has stopped
// reading; a second one ends the process at once, by that signal.
TEST(InterruptedRun, SecondInterruptionEndsAtOnce) {
  const std::string dir = temp_dir();
  Invocation inv{.program = built("fixture_interrupted"), .args = {"--exact", "interrupted::e_wrote_much"}};
  inv.env["FIXTURE_MARKER"] = dir + "/marker";
  inv.signals = {{.number = SIGINT, .after_file = dir + "/marker"},
                 {.number = SIGINT, .after_stderr = "running:\n    interrupted::e_wrote_much\n"}};
  inv.hold_stdout_while_signalling = true;
  const Outcome r = run(inv);
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_EQ(r.err, "\nerror: interrupted by SIGINT while 1 test was running:\n    interrupted::e_wrote_much\n");
  // The second signal may come before the output's first bytes or among them: either way the
  // report stops there.
  const std::string complete_start =
      "\nrunning 1 test\n---- interrupted::e_wrote_much stdout ----\ne's line 0 of 20000\n";
  const std::string begun = r.out.substr(0, complete_start.size());
  EXPECT_TRUE(r.out.starts_with("\nrunning 1 test\n") && complete_start.starts_with(begun))
      << r.out.substr(0, 200);
  EXPECT_EQ(r.out.find("e's line 19999 of 20000\n"), std::string::npos) << "the ending was not cut short";
}

// The name of the test the document holds as the crash, and the others in the order they
// started.
std::string barrier_cases(const std::string& document) {
  const std::size_t crash = document.find("type=\"crash\"");
  if (crash == std::string::npos) return "no crash in the document\n";
  const std::size_t name = document.rfind("name=\"crash_", crash) + 6;
  const std::string dying = document.substr(name, document.find('"', name) - name);
  std::string cases = "barrier." + dying + ":failure\n";
  for (int i = 1; i <= 8; ++i) {
    const std::string other = "crash_" + std::to_string(i);
    if (other != dying) cases += "barrier." + other + ":failure\n";
  }
  return cases;
}

// Eight tests crash at one moment: one is reported as the crash, the others wait for its
// report instead of ending the process halfway through it.
TEST(SimultaneousCrashes, LeaveValidDocuments) {
  E2E_SKIP_IN_PROCESSES("a crash, an exit or a time limit ends only that test's process, not the run, so the rest of the run reads differently (Isolation covers it)");
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string dir = temp_dir();
    Invocation inv{.program = built("fixture_interrupted"),
                   .args = {"-Z", "unstable-options", "--format", "junit", "--test-threads", "8", "barrier::"}};
    inv.env["TESTRUN_PREVIEW"] = "1";
    inv.env["XML_OUTPUT_FILE"] = dir + "/test.xml";
    inv.env["ASAN_OPTIONS"] = "handle_segv=0:detect_leaks=0";
    inv.env["TSAN_OPTIONS"] = "handle_segv=0";
    const Outcome r = run(inv);
    EXPECT_EQ(r.signal, SIGSEGV) << attempt;
    EXPECT_TRUE(valid_junit(r.out, barrier_cases(r.out))) << attempt;
    const std::string engine_document = read_file(dir + "/test.xml");
    EXPECT_TRUE(valid_junit(engine_document, barrier_cases(engine_document))) << attempt;
    EXPECT_TRUE(matches(r.err, "\nthread 'barrier::crash_{TID}' ({TID}) panicked at tests/fixtures/interrupted.cpp:{TID}:{TID}:\n"
                               "fatal signal: Segmentation fault\n" + NOTE))
        << r.err;
  }
}

// A crash while the runner writes a line larger than a pipe to a reader that reads nothing for
// three seconds: the stream still ends with that whole line.
TEST(SimultaneousCrashes, SlowReaderGetsWholeLines) {
  E2E_SKIP_IN_PROCESSES("a crash, an exit or a time limit ends only that test's process, not the run, so the rest of the run reads differently (Isolation covers it)");
  Invocation inv{.program = built("fixture_interrupted"),
                 .args = {"-Z", "unstable-options", "--format", "json", "--test-threads", "2", "slow_reader::"}};
  inv.env["TESTRUN_PREVIEW"] = "1";
  inv.env["ASAN_OPTIONS"] = "handle_segv=0:detect_leaks=0";
  inv.env["TSAN_OPTIONS"] = "handle_segv=0";
  inv.stdout_held_ms = 3000;
  const Outcome r = run(inv);
  EXPECT_EQ(r.signal, SIGSEGV);
  EXPECT_TRUE(valid_json_lines(r.out));
  EXPECT_NE(r.out.find(R"({ "type": "test", "name": "slow_reader::a_big_failure", "event": "failed", "stdout": ")"),
            std::string::npos);
}

}  // namespace
}  // namespace e2e
