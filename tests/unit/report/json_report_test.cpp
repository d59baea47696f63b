/*
 * Pins down the exact text of the JSON report, which is one object per line. A RunDriver feeds a
 * JsonReport the events of a run and collects what it writes, while the listing test calls the
 * writer directly on a string output. Expected lines are spelled out whole, so member order,
 * spacing and escaping are part of what is checked. Runs may leave out begin, start or end, in
 * which case the matching lines are simply absent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/report/json_report.hpp"
#include "support/run_driver.hpp"

namespace testrun {
namespace {

using namespace test_support;

RunDriver json() {
  return RunDriver([](auto out) { return std::make_unique<JsonReport>(std::move(out)); });
}

// The result line of a passing test finished without a time, hence no exec_time member. The
// newline is a separate ordinary literal because a raw string would keep the backslash.
const std::string OPT_LINE = R"({ "type": "test", "name": ")" + OPT.name + R"(", "event": "ok" })" "\n";

TEST(JsonReport, PassingRunWritesSixLines) {
  RunDriver run = json();
  run.begin(2);
  run.start(OPT);
  run.start(DASH);
  run.finish(OPT, TestOutcome::ok());
  run.finish(DASH, TestOutcome::ok());
  // 12'300'000 ns is 0.0123 s, which the suite line prints without trailing zeros. The result is
  // true because no test failed.
  EXPECT_TRUE(run.end(Duration::from_nanos(12'300'000)));
  EXPECT_EQ(run.text(),
            R"({ "type": "suite", "event": "started", "test_count": 2 })" "\n"
            R"({ "type": "test", "event": "started", "name": ")" + OPT.name + "\" }\n"
            R"({ "type": "test", "event": "started", "name": ")" + DASH.name + "\" }\n" +
            OPT_LINE +
            R"({ "type": "test", "name": ")" + DASH.name + R"(", "event": "ok" })" "\n"
            R"({ "type": "suite", "event": "ok", "passed": 2, "failed": 0, "ignored": 0, )"
            R"("measured": 0, "filtered_out": 0, "exec_time": 0.0123 })" "\n");
}

TEST(JsonReport, FailedTestCarriesItsEscapedOutput) {
  RunDriver run = json();
  run.begin(2);
  run.finish(OPT, TestOutcome::ok());
  // The notice starts with a line break and holds Windows paths, so the expected text shows "\n"
  // for each break and doubled backslashes. The output is written although show_output was not
  // set, because the test failed.
  run.finish(DASH, TestOutcome::failed(), NOTICE);
  // One failure makes end return false, and a whole second prints as 1 with no fraction.
  EXPECT_FALSE(run.end(Duration{1, 0}));
  EXPECT_EQ(run.text(),
            R"({ "type": "suite", "event": "started", "test_count": 2 })" "\n" + OPT_LINE +
            R"({ "type": "test", "name": ")" + DASH.name + R"(", "event": "failed", "stdout": )"
            R"("\nthread 'tests::dashboard_refresh_tests_ui_refresh_all_path' (7) panicked at )"
            R"(crates\\app\\src\\main.cpp:6901:9:\nassertion failed: ui_receipt.succeeded\n)"
            R"(note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n" })"
            "\n"
            R"({ "type": "suite", "event": "failed", "passed": 1, "failed": 1, "ignored": 0, )"
            R"("measured": 0, "filtered_out": 0, "exec_time": 1 })" "\n");
}

TEST(JsonReport, ResultLines) {
  // One result line per case. The members follow a fixed order: event, exec_time, stdout, then the
  // reason or message, and those without a value are left out rather than written empty.
  struct Case {
    TestOutcome outcome;
    std::string output;
    std::optional<Duration> time;
    bool show_output;
    std::string members;  // after the name
  };
  const std::vector<Case> cases = {
      {TestOutcome::ok(), "", Duration::from_nanos(421'100), false,
       R"("event": "ok", "exec_time": 0.0004211)"},
      // A passing test's output only with --show-output.
      {TestOutcome::ok(), "hi\n", std::nullopt, false, R"("event": "ok")"},
      {TestOutcome::ok(), "hi\n", std::nullopt, true, R"("event": "ok", "stdout": "hi\n")"},
      {TestOutcome::ok(), "", std::nullopt, true, R"("event": "ok")"},
      {TestOutcome::timed_out(), "", Duration{2, 0}, false,
       R"("event": "failed", "exec_time": 2, "reason": "time limit exceeded")"},
      {TestOutcome::timed_out(), "x", std::nullopt, false,
       R"("event": "failed", "stdout": "x", "reason": "time limit exceeded")"},
      {TestOutcome::failed_with_message("panicked after reporting success"), "", std::nullopt,
       false, R"("event": "failed", "message": "panicked after reporting success")"},
      {TestOutcome::failed_with_message("m\"q"), "o", std::nullopt, false,
       R"("event": "failed", "stdout": "o", "message": "m\"q")"},
      {TestOutcome::ignored(), "", std::nullopt, false, R"("event": "ignored")"},
      // Invalid UTF-8 shows as U+FFFD, unescaped.
      {TestOutcome::failed(), "a\xC0z", std::nullopt, false,
       "\"event\": \"failed\", \"stdout\": \"a\xEF\xBF\xBDz\""},
  };
  for (const Case& c : cases) {
    RunDriver run = json();
    // Must be set before finish, which writes the line at once. With no begin call the text is
    // just that one line.
    run.tally.show_output = c.show_output;
    run.finish(DASH, c.outcome, c.output, c.time);
    EXPECT_EQ(run.text(), R"({ "type": "test", "name": ")" + DASH.name + "\", " + c.members + " }\n");
  }

  TestDescriptor with_reason = DASH;
  // The reason comes from the descriptor, not from the outcome, so it is set on a copy of DASH.
  with_reason.ignore_message = "slow";
  RunDriver ignored = json();
  ignored.finish(with_reason, TestOutcome::ignored());
  EXPECT_EQ(ignored.text(), R"({ "type": "test", "name": ")" + DASH.name +
                                R"(", "event": "ignored", "message": "slow" })" "\n");
}

TEST(JsonReport, SuiteLinesForSeedEmptySelectionAndBenchmarksOnly) {
  RunDriver seeded = json();
  // The second argument is the shuffle seed; the runs without one have no shuffle_seed member.
  seeded.begin(2, 7);
  EXPECT_EQ(seeded.text(), R"({ "type": "suite", "event": "started", "test_count": 2, "shuffle_seed": 7 })" "\n");

  RunDriver empty = json();
  // The third argument is the number filtered out. It does not appear in the opening line, just in
  // the closing one, and an empty selection still ends as a success.
  empty.begin(0, std::nullopt, 2);
  EXPECT_TRUE(empty.end(Duration{0, 0}));
  EXPECT_EQ(empty.text(), R"({ "type": "suite", "event": "started", "test_count": 0 })" "\n"
                          R"({ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 0, )"
                          R"("measured": 0, "filtered_out": 2, "exec_time": 0 })" "\n");

  RunDriver bench = json();
  bench.begin(2);
  for (const TestDescriptor& d : {OPT, DASH}) {
    bench.start(d);
    // Ignored tests count towards neither passed nor failed, so the run ends "ok" with both under
    // ignored.
    bench.finish(d, TestOutcome::ignored());
  }
  EXPECT_TRUE(bench.end(Duration{0, 500'000'000}));
  EXPECT_EQ(bench.text(),
            R"({ "type": "suite", "event": "started", "test_count": 2 })" "\n"
            R"({ "type": "test", "event": "started", "name": ")" + OPT.name + "\" }\n"
            R"({ "type": "test", "name": ")" + OPT.name + R"(", "event": "ignored" })" "\n"
            R"({ "type": "test", "event": "started", "name": ")" + DASH.name + "\" }\n"
            R"({ "type": "test", "name": ")" + DASH.name + R"(", "event": "ignored" })" "\n"
            R"({ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 2, )"
            R"("measured": 0, "filtered_out": 0, "exec_time": 0.5 })" "\n");
}

TEST(JsonReport, TimeoutLine) {
  RunDriver run = json();
  // A slow test gets a line of its own, distinct from the "failed" result with a reason that a
  // timed-out outcome produces.
  run.slow(DASH);
  EXPECT_EQ(run.text(), R"({ "type": "test", "event": "timeout", "name": ")" + DASH.name + "\" }\n");
}

TEST(JsonReport, Listing) {
  auto sink = std::make_shared<std::string>();
  const auto writer = std::make_unique<JsonReport>(string_output(sink, true));
  EXPECT_FALSE(writer->discovery_start());
  // The first line is 41 characters and a newline, so it has reached the sink before the next call
  // is made.
  EXPECT_EQ(sink->size(), 42u);
  EXPECT_FALSE(writer->test_discovered(OPT, "test"));
  EXPECT_FALSE(writer->test_discovered(DASH, "test"));
  // The closing line takes its numbers from this tally, filled in by the caller, not from a count
  // of the discovered calls.
  ListingTally tally;
  tally.test_count = 2;
  EXPECT_FALSE(writer->discovery_finish(tally));
  EXPECT_EQ(*sink,
            R"({ "type": "suite", "event": "discovery" })" "\n"
            R"({ "type": "test", "event": "discovered", "name": ")" + OPT.name +
            R"(", "ignore": false, "ignore_message": "", "source_path": "crates\\app\\src\\main.cpp", )"
            R"("start_line": 6920, "start_col": 8, "end_line": 6920, "end_col": 51 })" "\n"
            R"({ "type": "test", "event": "discovered", "name": ")" + DASH.name +
            R"(", "ignore": false, "ignore_message": "", "source_path": "crates\\app\\src\\main.cpp", )"
            R"("start_line": 6897, "start_col": 8, "end_line": 6897, "end_col": 51 })" "\n"
            R"({ "type": "suite", "event": "completed", "tests": 2, "benchmarks": 0, "total": 2, "ignored": 0 })" "\n");

  auto empty_sink = std::make_shared<std::string>();
  const auto empty = std::make_unique<JsonReport>(string_output(empty_sink));
  TestDescriptor ignored = DASH;
  ignored.ignore = true;
  ignored.ignore_message = "why";
  EXPECT_FALSE(empty->test_discovered(ignored, "benchmark"));
  ListingTally counts;
  counts.test_count = 1;
  // One test and two benchmarks give a total of 3. The ignored one is already among them and is
  // not added again, and a single discovered entry does not alter the figures.
  counts.benchmark_count = 2;
  counts.ignored_count = 1;
  EXPECT_FALSE(empty->discovery_finish(counts));
  EXPECT_EQ(*empty_sink,
            R"({ "type": "benchmark", "event": "discovered", "name": ")" + DASH.name +
            R"(", "ignore": true, "ignore_message": "why", "source_path": "crates\\app\\src\\main.cpp", )"
            R"("start_line": 6897, "start_col": 8, "end_line": 6897, "end_col": 51 })" "\n"
            R"({ "type": "suite", "event": "completed", "tests": 1, "benchmarks": 2, "total": 3, "ignored": 1 })" "\n");
}

TEST(JsonReport, NamesAreEscaped) {
  RunDriver run = json();
  // The quote, the backslash and the line break each need an escape, or the name would end the
  // string early or split the line.
  run.start(unit_descriptor("a\"b\\c\n"));
  EXPECT_EQ(run.text(), R"({ "type": "test", "event": "started", "name": "a\"b\\c\n" })" "\n");
}

// The stream of a process that is ending stops where it stands, after a whole line; what the
// runner's thread still sends before the process is gone is not written.
TEST(JsonReport, AnEndingProcessStopsTheStreamAfterAWholeLine) {
  RunDriver run = json();
  run.begin(2);
  run.start(OPT);
  run.finish(OPT, TestOutcome::ok());
  run.start(DASH);
  // Taken after DASH has started, so the last line is its "started" event. The ending adds
  // nothing, not even a result for the dying test, and the later finish and end must leave the
  // text equal to this.
  const std::string before = run.text();
  run.writer->process_ending({DASH.name, "fatal signal: Aborted", "out", ""});
  run.finish(DASH, TestOutcome::ok());
  EXPECT_TRUE(run.end());
  EXPECT_EQ(run.text(), before);
  EXPECT_TRUE(run.text().ends_with("\" }\n"));
}

}  // namespace
}  // namespace testrun
