/*
 * Checks how the events of a run become counts, stored outputs and log lines. record_result files
 * one finished test in a RunTally, and handle_event drives it: an event goes to the writer first,
 * and to the tally only if the writer reported no error. RecordingWriter logs its calls as text,
 * so that order can be compared directly. Each case starts from a fresh tally, because counts and
 * lists build up across calls.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/records/run_records.hpp"
#include "support/doubles.hpp"

namespace testrun {
namespace {

using test_support::RecordingWriter;

using TallyList = std::vector<CapturedTest> RunTally::*;

// Builds a result with just the fields these tests look at; the others keep the defaults of
// FinishedTest.
FinishedTest finished(std::string name, TestOutcome outcome, std::string out = "") {
  FinishedTest f;
  f.descriptor.name = std::move(name);
  f.outcome = std::move(outcome);
  f.stdout_bytes = std::move(out);
  return f;
}

// Adds up the four lists, so that a total of 1 together with one entry in the expected list proves
// that no other list got the test as well.
std::size_t list_total(const RunTally& t) {
  return t.failures.size() + t.successes.size() + t.ignores.size() + t.time_failures.size();
}

TEST(RecordResult, CountsAndStoresEachOutcome) {
  struct Case {
    TestOutcome outcome;
    bool show_output;
    std::string captured;
    std::size_t passed, failed, ignored, measured;
    // A pointer to member, so that a case can name the list its test belongs in before any tally
    // exists.
    TallyList list;  // null: no list entry
    std::string stored;
    std::optional<std::string> message = std::nullopt;  // kept for the console's note
  };
  // A timed-out test counts as failed but is stored in time_failures, not in failures. A benchmark
  // raises only measured. A failure keeps its output even without show_output, since it is needed
  // when the run is summed up.
  const Case cases[] = {
      {TestOutcome::ok(), true, "hello\n", 1, 0, 0, 0, &RunTally::successes, "hello\n"},
      // Nothing shows a passing test's output again without show_output.
      {TestOutcome::ok(), false, "hello\n", 1, 0, 0, 0, &RunTally::successes, ""},
      {TestOutcome::failed(), false, "boom\n", 0, 1, 0, 0, &RunTally::failures, "boom\n"},
      {TestOutcome::failed_with_message("panicked after reporting success"), false, "", 0, 1, 0,
       0, &RunTally::failures, "", "panicked after reporting success"},
      {TestOutcome::failed_with_message("m"), false, "captured\n", 0, 1, 0, 0,
       &RunTally::failures, "captured\n", "m"},
      {TestOutcome::ignored(), false, "", 0, 0, 1, 0, &RunTally::ignores, ""},
      {TestOutcome::timed_out(), false, "slow\n", 0, 1, 0, 0, &RunTally::time_failures,
       "slow\n"},
      {TestOutcome::benchmarked({5.0, 2.0}), false, "x", 0, 0, 0, 1, nullptr, ""},
  };
  for (const Case& c : cases) {
    // Cases of the same kind share this number: the two passing ones differ only in show_output.
    SCOPED_TRACE(static_cast<int>(c.outcome.kind));
    RunTally tally;
    tally.show_output = c.show_output;
    record_result(tally, finished("mod::t", c.outcome, c.captured));
    EXPECT_EQ(tally.passed, c.passed);
    EXPECT_EQ(tally.failed, c.failed);
    EXPECT_EQ(tally.ignored, c.ignored);
    EXPECT_EQ(tally.measured, c.measured);
    // Recording leaves total alone: it comes from the RunBegins event, not from counting results.
    EXPECT_EQ(tally.total, 0u);
    // A benchmark's samples go into metrics under the test's name, and its captured "x" is stored
    // nowhere. The null pointer must not reach the list checks below, hence the continue.
    if (c.list == nullptr) {
      EXPECT_EQ(list_total(tally), 0u);
      ASSERT_EQ(tally.metrics.size(), 1u);
      EXPECT_EQ(tally.metrics.at("mod::t"), (BenchSamples{5.0, 2.0}));
      continue;
    }
    EXPECT_TRUE(tally.metrics.empty());
    EXPECT_EQ(list_total(tally), 1u);
    // Fatal, because the next lines read entry 0.
    ASSERT_EQ((tally.*c.list).size(), 1u);
    EXPECT_EQ((tally.*c.list)[0].descriptor.name, "mod::t");
    EXPECT_EQ((tally.*c.list)[0].output, c.stored);
    EXPECT_EQ((tally.*c.list)[0].message, c.message);
  }
}

// The block of an output that is dropped serves the next capture; an output that is kept
// is never handed out.
TEST(RecordResult, DroppedOutputGoesToTheSpareBlocks) {
  struct Case {
    TestOutcome outcome;
    bool show_output;
    // Whether the output's block is expected back from the spare blocks.
    bool spared;
  };
  const Case cases[] = {
      {TestOutcome::ok(), false, true},
      {TestOutcome::ok(), true, false},
      {TestOutcome::failed(), false, false},
      {TestOutcome::failed_with_message("m"), false, false},
      {TestOutcome::timed_out(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outcome.kind));
    RunTally tally;
    tally.show_output = c.show_output;
    // A new pool for each case, so that a block spared by one case cannot be taken in the next and
    // hide a missing one.
    tally.spare_output = std::make_shared<SpareOutput>();
    // Filling most of its block, so that a kept output keeps that block.
    record_result(tally, finished("mod::t", c.outcome, std::string(1'000'000, 'o')));
    // Capacity tells the two apart: a spared block still has room for the 1,000,000 bytes it held,
    // while a pool that was given nothing hands out a smaller string.
    EXPECT_EQ(tally.spare_output->take().capacity() >= 1'000'000, c.spared);
    // Dropping the output must not drop the count.
    EXPECT_EQ(tally.passed + tally.failed, 1u);
  }
}

// Failures with and without a message share one list, and the passing test that arrives between
// them goes elsewhere, so b is at 0 and c at 1.
TEST(RecordResult, ListsKeepArrivalOrder) {
  RunTally tally;
  record_result(tally, finished("b", TestOutcome::failed()));
  record_result(tally, finished("a", TestOutcome::ok()));
  record_result(tally, finished("c", TestOutcome::failed_with_message("x")));
  ASSERT_EQ(tally.failures.size(), 2u);
  EXPECT_EQ(tally.failures[0].descriptor.name, "b");
  EXPECT_EQ(tally.failures[1].descriptor.name, "c");
  EXPECT_EQ(tally.passed + tally.failed, 3u);
}

TEST(RunLogLine, WritesOutcomeNameAndOptionalTime) {
  struct Case {
    TestOutcome outcome;
    std::optional<std::string> ignore_message;
    std::optional<Duration> exec_time;
    std::string line;
  };
  // A message follows the outcome after a colon and comes before the name. Times are shown in
  // seconds with three decimals: 4,000,000 ns gives 0.004. A time of zero is still written, unlike
  // a missing one.
  const Case cases[] = {
      {TestOutcome::ok(), {}, {}, "ok mod::t\n"},
      {TestOutcome::failed(), {}, {}, "failed mod::t\n"},
      {TestOutcome::failed_with_message("panicked after reporting success"), {}, {},
       "failed: panicked after reporting success mod::t\n"},
      {TestOutcome::ignored(), {}, {}, "ignored mod::t\n"},
      {TestOutcome::ignored(), "not yet", {}, "ignored: not yet mod::t\n"},
      {TestOutcome::timed_out(), {}, {}, "failed (time limit exceeded) mod::t\n"},
      {TestOutcome::ok(), {}, Duration{0, 4'000'000}, "ok mod::t <0.004s>\n"},
      {TestOutcome::failed(), {}, Duration{12, 345'000'000}, "failed mod::t <12.345s>\n"},
      {TestOutcome::ok(), {}, Duration{0, 0}, "ok mod::t <0.000s>\n"},
  };
  for (const Case& c : cases) {
    FinishedTest f = finished("mod::t", c.outcome);
    f.descriptor.ignore_message = c.ignore_message;
    f.exec_time = c.exec_time;
    EXPECT_EQ(run_log_line(f.descriptor, f.outcome, f.exec_time), c.line);
  }
}

TEST(HandleEvent, PassesEachEventToTallyAndWriterInOrder) {
  RunTally tally;
  RecordingWriter writer;
  TestDescriptor slow;
  slow.name = "mod::slow";
  const RunEvent events[] = {
      event::FilteredOut{3},
      event::RunBegins{2, 17},
      event::TestBegins{slow},
      event::TestSlow{slow},
      event::TestFinished{finished("mod::slow", TestOutcome::ok(), "out1")},
      event::TestFinished{finished("mod::other", TestOutcome::failed(), "out2")},
  };
  // handle_event returns an error code that converts to false on success; the fatal check ends the
  // test at the first error, before later events confuse the picture.
  for (const RunEvent& e : events) ASSERT_FALSE(handle_event(e, tally, writer));

  // The writer sees each result before it is counted.
  EXPECT_EQ(writer.calls, (std::vector<std::string>{
                              "run_start 2 seed=17",
                              "test_start mod::slow",
                              "timeout mod::slow",
                              "result mod::slow out=out1 counted=0",
                              "result mod::other out=out2 counted=1",
                          }));
  // FilteredOut reaches the tally alone: the writer's calls above hold no line for it.
  EXPECT_EQ(tally.filtered_out, 3u);
  // The 2 announced by RunBegins, which here equals the number of results that followed.
  EXPECT_EQ(tally.total, 2u);
  EXPECT_EQ(tally.passed, 1u);
  EXPECT_EQ(tally.failed, 1u);
  // The writer had the passing output; the tally keeps it only for show_output.
  ASSERT_EQ(tally.successes.size(), 1u);
  EXPECT_EQ(tally.successes[0].output, "");
  ASSERT_EQ(tally.failures.size(), 1u);
  EXPECT_EQ(tally.failures[0].output, "out2");
}

// A run of zero tests is still announced to the writer, and a missing seed shows as "none".
TEST(HandleEvent, EmptySelectionGivesASuccessfulRun) {
  RunTally tally;
  RecordingWriter writer;
  ASSERT_FALSE(handle_event(event::FilteredOut{2}, tally, writer));
  ASSERT_FALSE(handle_event(event::RunBegins{0, std::nullopt}, tally, writer));
  EXPECT_EQ(writer.calls, (std::vector<std::string>{"run_start 0 seed=none"}));
  EXPECT_EQ(tally.total, 0u);
  EXPECT_EQ(tally.filtered_out, 2u);
  // Called directly, since none of the events sent here finishes the run.
  const IoResult<bool> verdict = writer.run_finish(tally);
  EXPECT_TRUE(verdict.value());
}

TEST(HandleEvent, WriterErrorIsReturnedAndStopsTheLaterSteps) {
  struct Case {
    std::string failing_operation;
    RunEvent event;
  };
  TestDescriptor d;
  d.name = "mod::a";
  const Case cases[] = {
      {"run_start", event::RunBegins{4, std::nullopt}},
      {"test_start", event::TestBegins{d}},
      {"timeout", event::TestSlow{d}},
      {"result", event::TestFinished{finished("mod::a", TestOutcome::failed())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing_operation);
    RunTally tally;
    RecordingWriter writer;
    // Makes the named writer call fail; each case pairs it with the event that leads to that call.
    writer.fail_on = c.failing_operation;
    EXPECT_EQ(handle_event(c.event, tally, writer), std::errc::io_error);
    // The failing call itself is logged, so exactly one entry means that nothing was written after
    // it.
    EXPECT_EQ(writer.calls.size(), 1u);
    // This bites in the "result" case: its failed test would be counted here if recording did not
    // wait for the writer to succeed.
    EXPECT_EQ(tally.failed, 0u);
    EXPECT_TRUE(tally.failures.empty());
  }
}

TEST(CreateTally, CopiesShowOutputAndStartsEmpty) {
  RunOptions options;
  options.show_output = true;
  const RunTally tally = create_tally(options);
  EXPECT_TRUE(tally.show_output);
  EXPECT_FALSE(tally.run_time.has_value());
  // One sum covers all six counters.
  EXPECT_EQ(tally.total + tally.passed + tally.failed + tally.ignored + tally.filtered_out +
                tally.measured,
            0u);
}

}  // namespace
}  // namespace testrun
