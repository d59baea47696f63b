#include "runner/report/trace_report.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/run_driver.hpp"

namespace testrun {
namespace {

using namespace test_support;
using namespace std::chrono_literals;
using Clock = TraceReport::Clock;

const Clock::time_point origin{1h};
Clock::time_point fake_now = origin;  // what the report under test reads as now
Clock::time_point read_fake_now() { return fake_now; }

RunDriver traced() {
  fake_now = origin;
  return RunDriver(
      [](auto out) { return std::make_unique<TraceReport>(std::move(out), "app_tests", &read_fake_now); });
}

// The JSON of one event's shared keys; `tid` and `ts` as written.
std::string event(const std::string& name, const std::string& ph, int tid, const std::string& ts) {
  return ",\n{\"name\":\"" + name + "\",\"ph\":\"" + ph + "\",\"pid\":" + std::to_string(::getpid()) +
         ",\"tid\":" + std::to_string(tid) + ",\"ts\":" + ts;
}
std::string track(int tid, const std::string& name) {
  return ",\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":" + std::to_string(::getpid()) +
         ",\"tid\":" + std::to_string(tid) + R"(,"args":{"name":")" + name + "\"}}";
}
const std::string HEAD = "{\"traceEvents\":[\n{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" +
                         std::to_string(::getpid()) + R"(,"tid":0,"args":{"name":"app_tests"}})" + track(0, "runner");
const std::string TAIL = "\n],\"displayTimeUnit\":\"ms\"}\n";

// A test takes the first free track from its start to its result, so tracks never hold two
// tests at once; each attempt is a slice from its start, or, where that is not known, up to
// the result; a slow test is an instant on its track; an ignored test has no slice. Texts are
// valid UTF-8 whatever a failure quoted.
TEST(TraceReport, TracksSlicesAndInstantsOfARun) {
  RunDriver run = traced();
  run.begin(4);
  fake_now = origin + 1ms;
  run.start(OPT);
  fake_now = origin + 2ms;
  run.start(DASH);
  fake_now = origin + 3ms;
  run.slow(OPT);
  fake_now = origin + 4ms;
  FinishedTest dash{0, DASH, TestOutcome::ok(), std::nullopt, "", Duration::from_millis(1)};
  dash.started = origin + 2500us;
  run.finish(dash);
  const TestDescriptor third = unit_descriptor("tests::\"quoted\"");
  run.start(third);
  fake_now = origin + 6ms;
  FinishedTest opt{0, OPT, TestOutcome::failed_with_message("boom"), std::nullopt, "", Duration::from_millis(2)};
  opt.attempt = 2;
  opt.failed_attempts.emplace_back("", TestOutcome::failed());
  opt.failed_attempts.back().elapsed = Duration::from_millis(1);
  opt.failed_attempts.back().failure_message = "first \xff";
  run.finish(opt);
  const TestDescriptor ignored = unit_descriptor("tests::ignored");
  run.start(ignored);
  run.finish(ignored, TestOutcome::ignored());
  fake_now = origin + 7ms;
  run.finish(FinishedTest{0, third, TestOutcome::ok(), std::nullopt, "", Duration::from_millis(1)});
  EXPECT_FALSE(run.end());
  EXPECT_EQ(run.text(),
            HEAD + track(1, "worker 1") + track(2, "worker 2") +
                event("running for over 60 seconds", "i", 1, "3000.000") +
                R"(,"s":"t","args":{"test":")" + OPT.name + "\"}}" +
                event(DASH.name, "X", 2, "2500.000") + R"(,"dur":1000.000,"cat":"test","args":{"outcome":"passed","attempt":1}})" +
                event(OPT.name, "X", 1, "3000.000") +
                R"(,"dur":1000.000,"cat":"test","args":{"outcome":"failed","attempt":1,"message":"first )" "\xEF\xBF\xBD" R"("}})" +
                event(OPT.name, "X", 1, "4000.000") +
                R"(,"dur":2000.000,"cat":"test","args":{"outcome":"failed","attempt":2,"message":"boom"}})" +
                event(R"(tests::\"quoted\")", "X", 2, "6000.000") +
                R"(,"dur":1000.000,"cat":"test","args":{"outcome":"passed","attempt":1}})" +
                event("run", "X", 0, "0.000") +
                R"(,"dur":7000.000,"cat":"run","args":{"outcome":"failed","passed":2,"failed":1,"ignored":1}})" + TAIL);
}

// An ending process completes the file: the dying test crashed where the process ended, the
// others were interrupted; nothing is written after it.
TEST(TraceReport, AnEndingProcessCompletesTheFile) {
  RunDriver run = traced();
  run.begin(2);
  run.start(OPT);
  fake_now = origin + 1ms;
  run.start(DASH);
  fake_now = origin + 2ms;
  ProcessEnding ending;
  ending.test_name = DASH.name;
  ending.reason = "fatal signal: Segmentation \"fault\"";
  run.writer->process_ending(ending);
  const std::string document = run.text();
  EXPECT_EQ(document,
            HEAD + track(1, "worker 1") + track(2, "worker 2") + event(OPT.name, "X", 1, "0.000") +
                R"(,"dur":2000.000,"cat":"test","args":{"outcome":"interrupted","message":"the process ended while this test was running"}})" +
                event(DASH.name, "X", 2, "1000.000") +
                R"(,"dur":1000.000,"cat":"test","args":{"outcome":"crashed","message":"fatal signal: Segmentation \"fault\""}})" +
                event("process ended", "i", 2, "2000.000") +
                R"(,"s":"t","args":{"reason":"fatal signal: Segmentation \"fault\""}})" + event("run", "X", 0, "0.000") +
                R"(,"dur":2000.000,"cat":"run","args":{"outcome":"crashed","passed":0,"failed":0,"ignored":0}})" + TAIL);
  run.finish(OPT, TestOutcome::ok());
  run.end();
  EXPECT_EQ(run.text(), document);
}

}  // namespace
}  // namespace testrun
