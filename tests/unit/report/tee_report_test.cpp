#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runner/report/junit_report.hpp"
#include "runner/report/tee_report.hpp"
#include "support/doubles.hpp"

namespace testrun {
namespace {

using test_support::RecordingWriter;

// The two raw pointers do not own anything: the recorders belong to writer and can be read only
// while it lives.
struct Tee {
  RecordingWriter* primary;
  RecordingWriter* secondary;
  std::unique_ptr<ReportFormatter> writer;
};

Tee make_tee(const std::string& primary_fails_on, const std::string& secondary_fails_on) {
  auto primary = std::make_unique<RecordingWriter>();
  auto secondary = std::make_unique<RecordingWriter>();
  primary->fail_on = primary_fails_on;
  secondary->fail_on = secondary_fails_on;
  // The pointers are taken before the moves below, which leave primary and secondary null.
  Tee tee{primary.get(), secondary.get(), nullptr};
  tee.writer = make_tee_report(std::move(primary), std::move(secondary));
  return tee;
}

// One run and one listing through the tee; stops at the first error, as the run loop does.
std::error_code drive(ReportFormatter& w) {
  TestDescriptor desc;
  desc.name = "m::t";
  const RunTally tally;
  if (auto e = w.run_start(1, 7)) return e;
  if (auto e = w.test_start(desc)) return e;
  if (auto e = w.timeout(desc)) return e;
  if (auto e = w.finished(FinishedTest{0, desc, TestOutcome::ok(), std::nullopt, "out"}, tally)) return e;
  if (auto e = w.run_finish(tally).error()) return e;
  if (auto e = w.discovery_start()) return e;
  if (auto e = w.test_discovered(desc, "test")) return e;
  return w.discovery_finish(ListingTally{});
}

TEST(TeeReport, RunEventsReachBothInOrderAndAnErrorStopsTheRun) {
  // These are the log lines that drive() should produce, in its order; counted=0 comes from its
  // tally, which stays untouched.
  const std::vector<std::string> run = {"run_start 1 seed=7", "test_start m::t", "timeout m::t",
                                        "result m::t out=out counted=0", "run_finish"};
  const std::vector<std::string> listing = {"discovery_start", "test_discovered m::t test",
                                            "discovery_finish tests=0 benchmarks=0 ignored=0"};
  // The first n run events, counting the one that fails, since a recorder logs a call even when it
  // returns an error. n must not exceed the five entries of run.
  auto upto = [&](std::size_t n) { return std::vector<std::string>(run.begin(), run.begin() + n); };
  // The run stops with the primary's error: the secondary completes its report on its own.
  auto completed_after = [&](std::size_t n) {
    std::vector<std::string> calls = upto(n);
    // The text ends in a space because the log puts the test's name there, and no test is to blame
    // in this case.
    calls.push_back("process_ending ");
    return calls;
  };
  std::vector<std::string> whole = run;
  whole.insert(whole.end(), listing.begin(), listing.end());
  struct Case {
    std::string primary_fails_on, secondary_fails_on;
    bool fails;
    std::vector<std::string> primary_calls, secondary_calls;
  };
  // If the primary fails at run_start, the secondary never sees that event and gets only the
  // ending call. If the secondary fails there, both have logged it, because the primary went
  // first. After a failed run_finish no ending call follows, as the secondary has received
  // run_finish too and its report is complete.
  const Case cases[] = {
      {"", "", false, whole, run},  // a listing is the primary's alone
      {"run_start", "", true, upto(1), completed_after(0)},
      {"", "run_start", true, upto(1), upto(1)},
      {"test_start", "", true, upto(2), completed_after(1)},
      // A result the console could not show still reaches the secondary's document.
      {"result", "", true, upto(4), completed_after(4)},
      {"", "result", true, upto(4), upto(4)},
      {"run_finish", "", true, upto(5), upto(5)},
      {"", "run_finish", true, upto(5), upto(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.primary_fails_on + "|" + c.secondary_fails_on);
    Tee tee = make_tee(c.primary_fails_on, c.secondary_fails_on);
    EXPECT_EQ(static_cast<bool>(drive(*tee.writer)), c.fails);
    EXPECT_EQ(tee.primary->calls, c.primary_calls);
    EXPECT_EQ(tee.secondary->calls, c.secondary_calls);
  }
}

// The engine's document needs what only the whole record holds, also when the console
// failed to show the result.
TEST(TeeReport, TheWholeFinishedRecordReachesTheSecondary) {
  auto primary = std::make_unique<RecordingWriter>();
  primary->fail_on = "result";
  const auto document = std::make_shared<std::string>();
  std::unique_ptr<ReportFormatter> tee = make_tee_report(
      std::move(primary),
      std::make_unique<JunitReport>(string_output(document), engine_junit_settings("app")));
  TestDescriptor desc;
  desc.name = "m::t";
  RunTally tally;
  EXPECT_FALSE(handle_event(event::RunBegins{1, std::nullopt}, tally, *tee));
  // The primary's error is still returned to the caller, although the secondary has already taken
  // the record.
  EXPECT_TRUE(handle_event(event::TestFinished{FinishedTest{0, desc, TestOutcome::failed(), std::nullopt,
                                                            "", Duration{2, 0}, "boom"}},
                           tally, *tee));
  // The time of 2 seconds and the message "boom" come from the finished record, and "m::t" is
  // split into class name and name. No finishing event was sent, so the document must hold the
  // test case by now.
  EXPECT_NE(document->find(R"(<testcase classname="m" name="t" time="2"><failure message="boom" )"),
            std::string::npos)
      << *document;
}

TEST(TeeReport, AnEndingProcessReachesBoth) {
  Tee tee = make_tee("", "");
  // Called directly, without a run before it: both sides get the ending, here with the name of a
  // test.
  tee.writer->process_ending(ProcessEnding{.test_name = "m::t", .reason = "r", .captured = "", .notice = ""});
  EXPECT_EQ(tee.primary->calls, std::vector<std::string>{"process_ending m::t"});
  EXPECT_EQ(tee.secondary->calls, std::vector<std::string>{"process_ending m::t"});
}

// A process that ends while a result is on its way, as a crash on another thread does: the
// ending waits for the result to reach the engine's document too, so that a test the console
// showed is never called interrupted there.
TEST(TeeReport, AnEndingWaitsForTheResultUnderWay) {
  auto primary = std::make_unique<RecordingWriter>();
  RecordingWriter& console = *primary;
  const auto document = std::make_shared<std::string>();
  std::unique_ptr<ReportFormatter> tee = make_tee_report(
      std::move(primary),
      std::make_unique<JunitReport>(string_output(document), engine_junit_settings("app")));
  TestDescriptor desc;
  desc.name = "m::t";
  RunTally tally;
  std::thread ending;
  console.on_call = [&](std::string_view operation) {
    if (operation != "result") return;
    ending = std::thread([&] { tee->process_ending(ProcessEnding{.test_name = "m::other", .reason = "boom", .captured = "", .notice = ""}); });
    // Long enough for an ending that does not wait to complete the document.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  EXPECT_FALSE(handle_event(event::RunBegins{1, std::nullopt}, tally, *tee));
  EXPECT_FALSE(handle_event(event::TestBegins{desc}, tally, *tee));
  EXPECT_FALSE(handle_event(event::TestFinished{FinishedTest{0, desc, TestOutcome::ok(), std::nullopt, "",
                                                             Duration{2, 0}}},
                            tally, *tee));
  ending.join();
  EXPECT_NE(document->find(R"(<testcase classname="m" name="t" time="2"/>)"), std::string::npos) << *document;
  EXPECT_EQ(document->find("interrupted"), std::string::npos) << *document;
  // Nothing reaches either after the ending.
  const std::size_t calls = console.calls.size();
  EXPECT_FALSE(handle_event(event::TestBegins{desc}, tally, *tee));
  EXPECT_EQ(console.calls.size(), calls);
}

}  // namespace
}  // namespace testrun
