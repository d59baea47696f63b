// TESTRUN_TRACE: the run's timeline as trace-event JSON, whole however the run ends.
#include <signal.h>

#include <string>

#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

// Loads the trace with Python's json module and checks what a viewer relies on: every event
// has its phase, process and track, each track is named before it is used, the slices of a
// track never overlap, and the run's slice holds all the others. Gives the events but the
// metadata, one line each ("X name: outcome, attempt N" or "i name (scope)"), sorted, since
// which track a test takes and the order of tests on several threads vary.
std::string trace_events(const std::string& path) {
  const ShellResult r = shell_on(
      "/usr/bin/python3 -c 'import json, sys\n"
      "events = json.load(open(sys.argv[1]))[\"traceEvents\"]\n"
      "named, lines, tracks, run = set(), [], {}, None\n"
      "for e in events:\n"
      "  assert e[\"ph\"] in (\"X\", \"i\", \"M\") and type(e[\"pid\"]) is int and type(e[\"tid\"]) is int, e\n"
      "  if e[\"ph\"] == \"M\":\n"
      "    if e[\"name\"] == \"thread_name\": named.add(e[\"tid\"])\n"
      "    continue\n"
      "  assert e[\"tid\"] in named and e[\"ts\"] >= 0, e\n"
      "  if e[\"ph\"] == \"i\":\n"
      "    lines.append(\"i \" + e[\"name\"] + \" (\" + e[\"s\"] + \")\")\n"
      "    continue\n"
      "  assert e[\"dur\"] >= 0, e\n"
      "  if e[\"cat\"] == \"run\": run = e\n"
      "  else: tracks.setdefault(e[\"tid\"], []).append(e)\n"
      "  attempt = e[\"args\"].get(\"attempt\")\n"
      "  lines.append(\"X \" + e[\"name\"] + \": \" + e[\"args\"][\"outcome\"] + (\", attempt \" + str(attempt) if attempt else \"\"))\n"
      "for slices in tracks.values():\n"
      "  slices.sort(key=lambda e: e[\"ts\"])\n"
      "  for a, b in zip(slices, slices[1:]): assert a[\"ts\"] + a[\"dur\"] <= b[\"ts\"] + 0.001, (a, b)\n"
      "  for e in slices: assert run[\"ts\"] <= e[\"ts\"] and e[\"ts\"] + e[\"dur\"] <= run[\"ts\"] + run[\"dur\"] + 0.001, e\n"
      "print(\"\\n\".join(sorted(lines)))\n"
      "' \"$1\" < /dev/null",
      read_file(path));
  return r.ok ? r.out : "not a valid trace: " + r.out;
}

Invocation on_threads(Invocation inv) {
  inv.env["TESTRUN_ISOLATE"] = "thread";
  // Under the sanitizers, let the runner's own handler see the signal.
  inv.env["ASAN_OPTIONS"] = "handle_segv=0:handle_abort=0:detect_leaks=0";
  inv.env["TSAN_OPTIONS"] = "handle_segv=0:handle_abort=0";
  return inv;
}

// On one thread the whole file is known but for times and the process id: a track of the
// worker, each attempt of a retried test as a slice of its own on it, and the run's slice. A
// process per test gives the same timeline.
TEST(Trace, EachAttemptIsASliceOnItsWorkersTrack) {
  GoldenFile golden;
  const std::string dir = temp_dir();
  for (const char* mode : {"thread", "process"}) {
    Invocation shown{.program = built("fixture_isolation"),
                     .args = {"-q", "--test-threads", "1", "--exact", "isolated::i_passes", "isolated::l_flaky",
                              "isolated::m_always_fails"}};
    shown.env["TESTRUN_RETRIES"] = "2";
    shown.env["TESTRUN_ISOLATE"] = mode;
    Invocation inv = shown;
    inv.env["FLAKY_COUNT_FILE"] = dir + "/attempts-" + mode;
    inv.env["TESTRUN_TRACE"] = dir + "/trace-" + mode + ".json";
    const Outcome r = run(inv);
    golden.expect(shown, r);
    EXPECT_TRUE(golden.check(describe(shown) + ": TESTRUN_TRACE", read_file(dir + "/trace-" + mode + ".json")));
    EXPECT_EQ(trace_events(dir + "/trace-" + mode + ".json"),
              "X isolated::i_passes: passed, attempt 1\n"
              "X isolated::l_flaky: failed, attempt 1\n"
              "X isolated::l_flaky: failed, attempt 2\n"
              "X isolated::l_flaky: passed, attempt 3\n"
              "X isolated::m_always_fails: failed, attempt 1\n"
              "X isolated::m_always_fails: failed, attempt 2\n"
              "X isolated::m_always_fails: failed, attempt 3\n"
              "X run: failed\n")
        << mode;
  }
}

// A test that crashes the process on threads: the file still ends whole, the dying test's
// slice says so with an instant where the process ended, and the test running beside it is
// interrupted.
TEST(Trace, IsWholeAfterACrash) {
  const std::string path = temp_dir() + "/trace.json";
  Invocation inv = on_threads({.program = built("fixture_timeline"), .args = {"--test-threads", "2"}});
  inv.env["TESTRUN_TRACE"] = path;
  const Outcome r = run(inv);
  EXPECT_EQ(r.signal, SIGSEGV) << status_text(r);
  EXPECT_EQ(trace_events(path),
            "X run: crashed\n"
            "X timeline::a_passes: passed, attempt 1\n"
            "X timeline::b_hangs: interrupted\n"
            "X timeline::c_crashes_beside_b: crashed\n"
            "i process ended (t)\n");
}

// Each signal that ends a run: the running tests' slices are interrupted, an instant across
// the trace gives the reason, and the file is whole.
TEST(Trace, IsWholeAfterAnInterruption) {
  for (const int signal : {SIGINT, SIGTERM}) {
    const std::string dir = temp_dir();
    Invocation inv = on_threads({.program = built("fixture_interrupted"),
                                 .args = {"--test-threads", "2", "--exact", "interrupted::a_passes",
                                          "interrupted::b_fails", "interrupted::c_hangs", "interrupted::d_hangs"}});
    inv.env["FIXTURE_MARKER"] = dir + "/marker";
    inv.env["TESTRUN_TRACE"] = dir + "/trace.json";
    inv.signals = {{.number = signal, .after_file = dir + "/marker"}};
    const Outcome r = run(inv);
    EXPECT_EQ(r.signal, signal) << status_text(r);
    EXPECT_EQ(trace_events(dir + "/trace.json"),
              "X interrupted::a_passes: passed, attempt 1\n"
              "X interrupted::b_fails: failed, attempt 1\n"
              "X interrupted::c_hangs: interrupted\n"
              "X interrupted::d_hangs: interrupted\n"
              "X run: interrupted\n"
              "i interrupted (g)\n")
        << signal;
  }
}

// Fail-fast leaves a test running that is never reported: the timeline shows it up to the
// stop, and an instant says why the run stopped.
TEST(Trace, ShowsWhatAFailFastStopLeftRunning) {
  const std::string path = temp_dir() + "/trace.json";
  Invocation inv = preview({"--fail-fast", "--test-threads", "2"}, "fixture_stopped");
  inv.env["TESTRUN_TRACE"] = path;
  const Outcome r = run(inv);
  EXPECT_EQ(status_text(r), "exit 101");
  EXPECT_EQ(trace_events(path),
            "X run: stopped\n"
            "X stopped::a_passes: passed, attempt 1\n"
            "X stopped::b_keeps_running: not reported\n"
            "X stopped::c_fails: failed, attempt 1\n"
            "i run stopped (g)\n");
}

// A file that cannot be made, or written, stops the run before any test, as the engine's
// document does.
TEST(Trace, UnwritableFileStopsTheRunBeforeAnyTest) {
  GoldenFile golden;
  for (const char* path : {"/nonexistent-testrun-dir/trace.json", "/dev/full"}) {
    Invocation inv = app({});
    inv.env["TESTRUN_TRACE"] = path;
    golden.expect(inv, run(inv));
  }
}

}  // namespace
}  // namespace e2e
