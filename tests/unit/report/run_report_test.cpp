#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runner/log_file/log_file.hpp"
#include "runner/report/junit_report.hpp"
#include "runner/report/log_file_report.hpp"
#include "runner/report/reporters.hpp"
#include "runner/report/run_report.hpp"
#include "support/doubles.hpp"

namespace testrun {
namespace {

using test_support::RecordingWriter;
using test_support::ScratchPath;

struct Pair {
  RecordingWriter* leading;
  RecordingWriter* following;
  RunReport report;
};

void fill(Pair& pair, const std::string& leading_fails_on, const std::string& following_fails_on) {
  auto leading = std::make_unique<RecordingWriter>();
  auto following = std::make_unique<RecordingWriter>();
  leading->fail_on = leading_fails_on;
  following->fail_on = following_fails_on;
  pair.leading = leading.get();
  pair.following = following.get();
  // Added in the other order: the leading one still goes first.
  pair.report.add(std::move(following), ReporterRole::following);
  pair.report.add(std::move(leading), ReporterRole::leading);
}

// One run through the report; stops at the first error, as the run loop does.
std::error_code drive(ReportFormatter& w) {
  TestDescriptor desc;
  desc.name = "m::t";
  const RunTally tally;
  if (auto e = w.run_start(1, 7)) return e;
  if (auto e = w.test_start(desc)) return e;
  if (auto e = w.timeout(desc)) return e;
  if (auto e = w.finished(FinishedTest{0, desc, TestOutcome::ok(), std::nullopt, "out"}, tally)) return e;
  return w.run_finish(tally).error();
}

TEST(RunReport, EventsReachTheLeadingThenTheFollowingAndAnErrorStopsTheRun) {
  const std::vector<std::string> run = {"run_start 1 seed=7", "test_start m::t", "timeout m::t",
                                        "result m::t out=out counted=0", "run_finish"};
  auto upto = [&](std::size_t n) { return std::vector<std::string>(run.begin(), run.begin() + n); };
  // The run stops with the leading one's error: the following one completes its report.
  auto completed_after = [&](std::size_t n) {
    std::vector<std::string> calls = upto(n);
    calls.push_back("process_ending ");
    return calls;
  };
  struct Case {
    std::string leading_fails_on, following_fails_on;
    bool fails;
    std::vector<std::string> leading_calls, following_calls;
  };
  const Case cases[] = {
      {"", "", false, run, run},
      {"run_start", "", true, upto(1), completed_after(0)},
      {"", "run_start", true, upto(1), upto(1)},
      {"test_start", "", true, upto(2), completed_after(1)},
      // A result the console could not show still reaches the following one's document.
      {"result", "", true, upto(4), completed_after(4)},
      {"", "result", true, upto(4), upto(4)},
      {"run_finish", "", true, upto(5), upto(5)},
      {"", "run_finish", true, upto(5), upto(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leading_fails_on + "|" + c.following_fails_on);
    Pair pair;
    fill(pair, c.leading_fails_on, c.following_fails_on);
    EXPECT_EQ(static_cast<bool>(drive(pair.report)), c.fails);
    EXPECT_EQ(pair.leading->calls, c.leading_calls);
    EXPECT_EQ(pair.following->calls, c.following_calls);
  }
}

// The engine's document needs what only the whole record holds, also when the console failed
// to show the result; it then says that the run ended on the console's error.
TEST(RunReport, AResultTheConsoleFailedToShowIsInTheDocumentWithTheError) {
  auto console = std::make_unique<RecordingWriter>();
  console->fail_on = "result";
  const auto document = std::make_shared<std::string>();
  RunReport report;
  report.add(std::move(console), ReporterRole::leading);
  report.add(std::make_unique<JunitReport>(string_output(document), engine_junit_settings("app")),
             ReporterRole::following);
  TestDescriptor desc;
  desc.name = "m::t";
  RunTally tally;
  EXPECT_FALSE(handle_event(event::RunBegins{1, std::nullopt}, tally, report));
  EXPECT_TRUE(handle_event(event::TestFinished{FinishedTest{0, desc, TestOutcome::failed(), std::nullopt,
                                                            "", Duration{2, 0}, "boom"}},
                           tally, report));
  EXPECT_NE(document->find(R"( errors="1" failures="1" tests="1" )"), std::string::npos) << *document;
  EXPECT_NE(document->find(R"(<testcase classname="m" name="t" time="2"><failure message="boom" )"),
            std::string::npos)
      << *document;
  EXPECT_NE(document->find("<system-err><![CDATA[error: io error when listing tests: Input/output error]]>"),
            std::string::npos)
      << *document;
}

// The log line of a result is written before the console shows it; one that cannot be written
// keeps the result from the console and the tally, not from the engine's document.
TEST(RunReport, TheLogFileGoesFirstAndItsErrorStopsTheConsole) {
  ScratchPath log("run-report.log");
  struct Case {
    std::string path;
    std::vector<std::string> console_calls;
    bool counted;
  };
  const Case cases[] = {
      {log.str(), {"result mod::a out= counted=0"}, true},
      {"/dev/full", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    IoResult<LogFile> file = LogFile::create(c.path);
    ASSERT_FALSE(file.error());
    auto console = std::make_unique<RecordingWriter>();
    RecordingWriter& seen = *console;
    std::string log_at_result;
    seen.on_call = [&](std::string_view) { log_at_result = log.contents(); };
    auto document = std::make_unique<RecordingWriter>();
    RecordingWriter& kept = *document;
    RunReport report;
    report.add(make_log_file_report(std::move(file).value()), ReporterRole::leading);
    report.add(std::move(console), ReporterRole::leading);
    report.add(std::move(document), ReporterRole::following);
    FinishedTest f;
    f.descriptor.name = "mod::a";
    f.exec_time = Duration{0, 4'000'000};
    RunTally tally;
    EXPECT_EQ(!handle_event(event::TestFinished{f}, tally, report), c.counted);
    EXPECT_EQ(seen.calls, c.console_calls);
    if (c.counted) {
      EXPECT_EQ(log_at_result, "ok mod::a <0.004s>\n");
    }
    EXPECT_EQ(kept.calls.front(), "result mod::a out= counted=0");
    EXPECT_EQ(tally.passed, c.counted ? 1u : 0u);
  }
}

TEST(RunReport, AnEndingProcessReachesEveryReporter) {
  Pair pair;
  fill(pair, "", "");
  pair.report.process_ending(ProcessEnding{.test_name = "m::t", .reason = "r"});
  EXPECT_EQ(pair.leading->calls, std::vector<std::string>{"process_ending m::t"});
  EXPECT_EQ(pair.following->calls, std::vector<std::string>{"process_ending m::t"});
}

// A process that ends while a result is on its way, as a crash on another thread does: the
// ending waits for the result to reach the engine's document too, so that a test the console
// showed is never called interrupted there.
TEST(RunReport, AnEndingWaitsForTheResultUnderWay) {
  auto leading = std::make_unique<RecordingWriter>();
  RecordingWriter& console = *leading;
  const auto document = std::make_shared<std::string>();
  RunReport report;
  report.add(std::move(leading), ReporterRole::leading);
  report.add(std::make_unique<JunitReport>(string_output(document), engine_junit_settings("app")),
             ReporterRole::following);
  TestDescriptor desc;
  desc.name = "m::t";
  RunTally tally;
  std::thread ending;
  console.on_call = [&](std::string_view operation) {
    if (operation != "result") return;
    ending = std::thread([&] { report.process_ending(ProcessEnding{.test_name = "m::other", .reason = "boom"}); });
    // Long enough for an ending that does not wait to complete the document.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  EXPECT_FALSE(handle_event(event::RunBegins{1, std::nullopt}, tally, report));
  EXPECT_FALSE(handle_event(event::TestBegins{desc}, tally, report));
  EXPECT_FALSE(handle_event(event::TestFinished{FinishedTest{0, desc, TestOutcome::ok(), std::nullopt, "",
                                                             Duration{2, 0}}},
                            tally, report));
  ending.join();
  EXPECT_NE(document->find(R"(<testcase classname="m" name="t" time="2"/>)"), std::string::npos) << *document;
  EXPECT_EQ(document->find("interrupted"), std::string::npos) << *document;
  // Nothing reaches either after the ending.
  const std::size_t calls = console.calls.size();
  EXPECT_FALSE(handle_event(event::TestBegins{desc}, tally, report));
  EXPECT_EQ(console.calls.size(), calls);
}

class Quiet final : public Listener {};

// The runner's reporters by name, then the project's listeners in the order registered; the
// first that cannot be made stops the making.
TEST(Reporters, TheRunnersOwnThenTheListenersAndTheFirstErrorStops) {
  EXPECT_TRUE(register_listener("quiet", &detail::make_listener<Quiet>));
  EXPECT_FALSE(register_listener("quiet", &detail::make_listener<Quiet>));
  const Reporters reporters = standard_reporters();
  EXPECT_EQ(reporters.names(), (std::vector<std::string>{"log file", "console", "engine junit", "durations", "trace", "quiet"}));

  RunOptions options;
  options.logfile = "/nonexistent-testrun-dir/run.log";
  RunReport report;
  const ReporterSetup setup{.options = options,
                            .program_path = "app",
                            .console_fd = 1,
                            .name_width = 0,
                            .gather_result_lines = false,
                            .whole = report};
  EXPECT_EQ(reporters.make_into(report, setup), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace testrun
