#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runner/scheduling/scheduler.hpp"
#include "support/doubles.hpp"

namespace {

using namespace std::chrono_literals;
using testrun::FinishedTest;
using testrun::RunClock;
using testrun::RunEvent;
using testrun::TestOutcome;

struct Planned {
  std::string name;
  std::chrono::seconds runs_for;
  TestOutcome outcome = TestOutcome::ok();
  bool ignored = false;  // reported by the scheduler, never run
  int fails_first = 0;   // attempts that fail before `outcome` comes
  std::optional<std::chrono::seconds> limit{};  // resolved for the test
};

std::vector<testrun::ScheduledTest> scheduled(const std::vector<Planned>& plan) {
  std::vector<testrun::ScheduledTest> list;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    testrun::TestDescriptor d;
    d.name = plan[i].name;
    std::optional<testrun::TimeLimit> limit;
    if (plan[i].limit) limit = testrun::time_limit_of(static_cast<std::uint64_t>(plan[i].limit->count()) * 1000);
    list.push_back({i, d, plan[i].ignored, limit});
  }
  return list;
}

// Simulated time and simulated tests on `workers` simulated threads: a test starts as soon as
// it is allowed and a thread is free, and finishes when the clock reaches its planned end; the
// clock jumps to the next thing that can happen whenever the scheduler waits. With as many
// workers as the run has threads, each allowed test starts at once, as on a new thread per
// test; with fewer, the tests wait for a worker, as on reused workers that take them.
class SimulatedRun final : public testrun::Executor, public RunClock {
 public:
  SimulatedRun(std::vector<Planned> plan, std::size_t workers)
      : plan_(std::move(plan)), free_(workers), started_at_(plan_.size()), attempts_(plan_.size()) {}

  std::vector<testrun::ScheduledTest> tests() const { return scheduled(plan_); }

  void allow(std::size_t count) override {
    if (stopped_) throw std::logic_error("a test is allowed after the stop");
    if (count > begun_) throw std::logic_error("a test is allowed before its test_begins");
    allowed_ = std::max(allowed_, count);
    ++allow_calls_;
    take_while_free();
  }
  std::optional<TimePoint> started_at(std::size_t position) override { return started_at_.at(position); }
  void join(std::size_t position) override { joined_.push_back(plan_.at(position).name); }
  void stop() noexcept override { stopped_ = true; }
  void over_time_limit(std::size_t position, std::string_view /*test*/, const std::string& reason) override {
    over_limit_.push_back(std::to_string(at()) + " " + plan_.at(position).name + ": " + reason);
  }
  bool rerun(std::size_t position) override {
    if (!reruns) return false;
    again_.push_back(position);
    take_while_free();
    return true;
  }

  TimePoint now() override { return now_; }

  std::optional<FinishedTest> wait(testrun::ResultChannel& results,
                                   std::optional<TimePoint> deadline) override {
    if (auto ready = results.try_receive()) return ready;
    if (!ends_.empty() && (!deadline || ends_.begin()->first <= *deadline)) {
      // Every test ending at that moment sends, and frees its thread for the next one.
      const TimePoint at = ends_.begin()->first;
      now_ = std::max(now_, at);
      while (!ends_.empty() && ends_.begin()->first == at) {
        const std::size_t position = ends_.begin()->second;
        ends_.erase(ends_.begin());
        const Planned& p = plan_[position];
        testrun::TestDescriptor d;
        d.name = p.name;
        const TestOutcome outcome = attempts_[position]++ < p.fails_first ? TestOutcome::failed() : p.outcome;
        for (int copy = 0; copy < (sends_twice ? 2 : 1); ++copy) {
          results.send(FinishedTest{position, d, outcome, std::nullopt, {}});
        }
        ++free_;
        --running_;
        if (outcome.counts_as_failure() && stops_on_failure) stopped_ = true;
      }
      take_while_free();
      return results.try_receive();
    }
    if (!deadline) throw std::logic_error("the scheduler waits for a result that never comes");
    now_ = std::max(now_, *deadline);
    return std::nullopt;
  }

  // Seconds since the start, for the event log.
  long at() const { return std::chrono::duration_cast<std::chrono::seconds>(now_ - TimePoint{}).count(); }

  // The names of the tests that started and were never joined: left running.
  std::vector<std::string> left_running() const {
    std::vector<std::string> left;
    for (const std::string& name : started_) {
      if (std::find(joined_.begin(), joined_.end(), name) == joined_.end()) left.push_back(name);
    }
    return left;
  }

  void begun() { ++begun_; }

  bool stops_on_failure = false;  // as reused workers with fail-fast
  bool sends_twice = false;       // a second result for every test
  bool reruns = true;             // a failed test can run again
  bool stopped_ = false;
  std::vector<std::string> started_;
  std::vector<std::string> joined_;
  std::vector<std::string> over_limit_;  // "SECONDS NAME: REASON"
  int max_running_ = 0;
  int allow_calls_ = 0;

 private:
  void take_while_free() {
    while (!stopped_ && free_ > 0 && !again_.empty()) {
      start(again_.front());
      again_.erase(again_.begin());
    }
    while (!stopped_ && free_ > 0 && next_ < allowed_) {
      const std::size_t position = next_++;
      if (plan_[position].ignored) continue;
      start(position);
    }
  }
  void start(std::size_t position) {
    --free_;
    max_running_ = std::max(max_running_, ++running_);
    started_.push_back(plan_[position].name);
    started_at_[position] = now_;
    ends_.insert({now_ + plan_[position].runs_for, position});
  }

  std::vector<Planned> plan_;
  std::vector<std::size_t> again_;  // failed tests to run again, first
  std::size_t free_;
  std::vector<std::optional<TimePoint>> started_at_;
  std::vector<int> attempts_;  // by position: attempts begun
  std::multimap<TimePoint, std::size_t> ends_;
  std::size_t next_ = 0;
  std::size_t allowed_ = 0;
  std::size_t begun_ = 0;
  int running_ = 0;
  TimePoint now_{};
};

struct Outcome {
  std::vector<std::string> log;
  std::error_code error;
};

// Logs every event as "SECONDS KIND NAME"; the event equal to `fail_event_on` fails to write.
testrun::EventSink logging_sink(SimulatedRun& sim, Outcome& out, std::string fail_event_on) {
  return [&sim, &out, fail_event_on](const RunEvent& event) -> std::error_code {
    std::string line = std::to_string(sim.at());
    if (const auto* e = std::get_if<testrun::event::TestBegins>(&event)) {
      line += " begins " + e->descriptor.name;
      sim.begun();
    } else if (const auto* e = std::get_if<testrun::event::TestSlow>(&event)) {
      line += " slow " + e->descriptor.name;
    } else if (const auto* e = std::get_if<testrun::event::TestFinished>(&event)) {
      line += " finished " + e->finished.descriptor.name;
      if (e->finished.outcome.kind != TestOutcome::Kind::ok) {
        line += " (" + std::to_string(static_cast<int>(e->finished.outcome.kind)) + " " +
                e->finished.outcome.message + ")";
      }
      if (e->finished.attempt > 1) line += " attempt " + std::to_string(e->finished.attempt);
    }
    out.log.push_back(line);
    return line == fail_event_on ? std::make_error_code(std::errc::broken_pipe) : std::error_code();
  };
}

Outcome run(SimulatedRun& sim, std::size_t threads, bool fail_fast = false,
            std::string fail_event_on = "", std::uint32_t retries = 0) {
  Outcome out;
  testrun::ResultChannel results;
  out.error = testrun::run_scheduled(sim.tests(), {threads, fail_fast, retries}, sim, results, sim,
                                     logging_sink(sim, out, std::move(fail_event_on)));
  return out;
}

// Every allowed test starts at once, as on a new thread per test.
Outcome run(std::vector<Planned> plan, std::size_t threads, bool fail_fast = false,
            std::string fail_event_on = "") {
  SimulatedRun sim(std::move(plan), threads);
  return run(sim, threads, fail_fast, std::move(fail_event_on));
}

using Log = std::vector<std::string>;

TEST(Scheduler, WarnsOnceAtSixtySecondsWithSeveralThreads) {
  EXPECT_EQ(run({{"long", 61s}, {"short", 1s}, {"almost", 59s}, {"very_long", 200s}}, 4).log,
            (Log{"0 begins long", "0 begins short", "0 begins almost", "0 begins very_long",
                 "1 finished short", "59 finished almost", "60 slow long", "60 slow very_long",
                 "61 finished long", "200 finished very_long"}));
}

TEST(Scheduler, WarningCountsFromEachTestsOwnStart) {
  // "late" starts at 10 s when the first slot frees up, so its warning is due at 70 s.
  EXPECT_EQ(run({{"first", 10s}, {"blocker", 100s}, {"late", 65s}}, 2).log,
            (Log{"0 begins first", "0 begins blocker", "10 finished first", "10 begins late",
                 "60 slow blocker", "70 slow late", "75 finished late", "100 finished blocker"}));
}

TEST(Scheduler, OneThreadRunsInOrderAndNeverWarns) {
  SimulatedRun sim({{"a", 120s}, {"b", 1s}}, 1);
  EXPECT_EQ(run(sim, 1).log,
            (Log{"0 begins a", "120 finished a", "120 begins b", "121 finished b"}));
  EXPECT_EQ(sim.joined_, (std::vector<std::string>{"a", "b"}));
}

TEST(Scheduler, ResultsInCompletionOrderAndNeverMoreThanNRunning) {
  std::vector<Planned> plan;
  for (int i = 0; i < 10; ++i) plan.push_back({"t" + std::to_string(i), std::chrono::seconds(10 - i)});
  SimulatedRun sim(plan, 3);
  const Outcome out = run(sim, 3);
  EXPECT_EQ(sim.max_running_, 3);
  std::vector<std::string> in_order;
  for (const Planned& p : plan) in_order.push_back(p.name);
  EXPECT_EQ(sim.started_, in_order);
  EXPECT_EQ(sim.joined_.size(), 10u);
  // Started at 0: t0 (10 s), t1 (9 s), t2 (8 s); t2 finishes first and frees a slot for t3.
  EXPECT_EQ(std::vector<std::string>(out.log.begin(), out.log.begin() + 5),
            (Log{"0 begins t0", "0 begins t1", "0 begins t2", "8 finished t2", "8 begins t3"}));
  EXPECT_EQ(std::count_if(out.log.begin(), out.log.end(),
                          [](const std::string& l) { return l.find(" finished ") != std::string::npos; }),
            10);
}

TEST(Scheduler, FailFastStopsStartingAndLeavesRunningTestsBehind) {
  for (const TestOutcome& failure :
       {TestOutcome::failed(), TestOutcome::failed_with_message("m"), TestOutcome::timed_out()}) {
    SimulatedRun sim({{"slow", 5s}, {"fails", 1s, failure}, {"never", 1s}}, 2);
    const Outcome out = run(sim, 2, true);
    ASSERT_EQ(out.log.size(), 3u);
    EXPECT_EQ(out.log[2].substr(0, 15), "1 finished fail");
    EXPECT_EQ(sim.started_, (std::vector<std::string>{"slow", "fails"}));
    EXPECT_EQ(sim.left_running(), (std::vector<std::string>{"slow"}));
    EXPECT_TRUE(sim.stopped_);
  }
  EXPECT_EQ(run({{"fails", 1s, TestOutcome::failed()}, {"never", 1s}}, 1, true).log,
            (Log{"0 begins fails", "1 finished fails (1 )"}));
}

TEST(Scheduler, FailFastIgnoresOutcomesThatAreNoFailure) {
  EXPECT_EQ(run({{"ignored", 1s, TestOutcome::ignored()}, {"ok", 2s}, {"last", 1s}}, 2, true).log.size(), 6u);
}

TEST(Scheduler, AnEventErrorStopsTheRun) {
  SimulatedRun sim({{"a", 1s}, {"b", 2s}, {"c", 1s}}, 2);
  const Outcome out = run(sim, 2, false, "1 finished a");
  EXPECT_EQ(out.error, std::make_error_code(std::errc::broken_pipe));
  EXPECT_EQ(out.log, (Log{"0 begins a", "0 begins b", "1 finished a"}));
  EXPECT_EQ(sim.left_running(), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(sim.stopped_);
}

// What one wake-up begins is allowed at once, so that sleeping workers are woken once.
TEST(Scheduler, AllowsTheTestsAWakeUpBeganAtOnce) {
  SimulatedRun sim({{"a", 1s}, {"b", 1s}, {"c", 1s}, {"d", 1s}}, 2);
  EXPECT_EQ(run(sim, 2).log, (Log{"0 begins a", "0 begins b", "1 finished a", "1 begins c", "1 finished b",
                                  "1 begins d", "2 finished c", "2 finished d"}));
  EXPECT_EQ(sim.allow_calls_, 2);
}

// Ignored tests are reported as they begin, in their place, and no executor runs or joins them.
TEST(Scheduler, IgnoredTestsAreReportedAsTheyBeginAndNeverRun) {
  const std::vector<Planned> plan = {{"a", 2s}, {"skipped", 1s, TestOutcome::ok(), true}, {"b", 1s}};
  for (const std::size_t threads : {1u, 2u}) {
    SimulatedRun sim(plan, threads);
    const Outcome out = run(sim, threads);
    EXPECT_EQ(sim.started_, (std::vector<std::string>{"a", "b"})) << threads;
    EXPECT_EQ(sim.joined_, threads == 1 ? (std::vector<std::string>{"a", "b"}) : (std::vector<std::string>{"b", "a"}));
    const Log expected = threads == 1
        ? Log{"0 begins a", "2 finished a", "2 begins skipped", "2 finished skipped (3 )", "2 begins b", "3 finished b"}
        : Log{"0 begins a", "0 begins skipped", "0 finished skipped (3 )", "0 begins b", "1 finished b", "2 finished a"};
    EXPECT_EQ(out.log, expected) << threads;
  }
}

// Once a test is reported, a second result for it is not reported again.
TEST(Scheduler, EachTestIsReportedOnce) {
  SimulatedRun sim({{"a", 1s}, {"b", 2s}, {"c", 1s}}, 2);
  sim.sends_twice = true;
  EXPECT_EQ(run(sim, 2).log, (Log{"0 begins a", "0 begins b", "1 finished a", "1 begins c",
                                  "2 finished b", "2 finished c"}));
}

std::vector<Planned> descending(int count) {
  std::vector<Planned> plan;
  for (int i = 0; i < count; ++i) plan.push_back({"t" + std::to_string(i), std::chrono::seconds(count - i)});
  return plan;
}

// Workers that take their tests themselves give the events of a new thread per test, even
// when there are fewer of them than threads.
TEST(Scheduler, EventsOfAnyExecutorAreThoseOfANewThreadPerTest) {
  struct Case {
    const char* what;
    std::vector<Planned> plan;
    std::size_t threads;
    bool fail_fast;
    std::string fail_event_on;
  };
  const std::vector<Case> cases = {
      {"warnings", {{"long", 61s}, {"short", 1s}, {"almost", 59s}, {"very_long", 200s}}, 4, false, ""},
      {"warning from its own start", {{"first", 10s}, {"blocker", 100s}, {"late", 65s}}, 2, false, ""},
      {"completion order", descending(10), 3, false, ""},
      {"same moment", {{"a", 5s}, {"b", 5s}, {"c", 5s}, {"d", 1s}, {"e", 1s}}, 2, false, ""},
      {"more threads than tests", {{"a", 2s}, {"b", 1s}}, 8, false, ""},
      {"one thread", {{"a", 2s}, {"b", 1s}, {"c", 1s}}, 1, false, ""},
      {"ignored", {{"a", 2s}, {"i", 1s, TestOutcome::ok(), true}, {"b", 1s}}, 2, false, ""},
      {"fail-fast", {{"slow", 5s}, {"fails", 1s, TestOutcome::failed()}, {"never", 1s}}, 2, true, ""},
      {"fail-fast, timed out", {{"slow", 5s}, {"fails", 1s, TestOutcome::timed_out()}, {"never", 1s}}, 2, true, ""},
      {"fail-fast, no failure", {{"ignored", 1s, TestOutcome::ignored()}, {"ok", 2s}, {"last", 1s}}, 2, true, ""},
      {"an event error", {{"a", 1s}, {"b", 2s}, {"c", 1s}}, 2, false, "1 finished a"},
      {"an error on a begins", {{"a", 1s}, {"b", 2s}, {"c", 1s}}, 2, false, "1 begins c"},
      {"no tests", {}, 4, false, ""},
  };
  for (const Case& c : cases) {
    SimulatedRun new_threads(c.plan, c.threads);
    const Outcome expected = run(new_threads, c.threads, c.fail_fast, c.fail_event_on);
    for (std::size_t workers = 1; workers <= c.threads; ++workers) {
      SimulatedRun reused(c.plan, workers);
      reused.stops_on_failure = c.fail_fast;
      const Outcome got = run(reused, c.threads, c.fail_fast, c.fail_event_on);
      EXPECT_EQ(got.error, expected.error) << c.what << ", " << workers << " workers";
      if (workers < c.threads) continue;  // the same events, later
      EXPECT_EQ(got.log, expected.log) << c.what;
      EXPECT_EQ(reused.started_, new_threads.started_) << c.what;
    }
  }
}

TEST(Scheduler, FewerWorkersThanThreadsWarnFromWhenEachTestStarted) {
  // One worker for two threads: "second" is begun at once but starts only at 61 s.
  SimulatedRun sim({{"first", 61s}, {"second", 61s}}, 1);
  EXPECT_EQ(run(sim, 2).log,
            (Log{"0 begins first", "0 begins second", "60 slow first", "61 finished first",
                 "121 slow second", "122 finished second"}));
}

}  // namespace

namespace {

// A failed attempt runs again in the slot it had: no other test begins meanwhile, and only the
// last attempt is reported, with its number.
TEST(Scheduler, AFailedTestRunsAgainInItsOwnSlot) {
  const struct {
    Planned test;
    bool reruns;
    std::uint32_t retries;
    bool fail_fast;
    Log log;
  } cases[] = {
      {{"flaky", 1s, TestOutcome::ok(), false, 2}, true, 2, false,
       {"0 begins flaky", "3 finished flaky attempt 3", "3 begins next", "4 finished next"}},
      {{"flaky", 1s, TestOutcome::ok(), false, 2}, true, 1, false,
       {"0 begins flaky", "2 finished flaky (1 ) attempt 2", "2 begins next", "3 finished next"}},
      {{"bad", 1s, TestOutcome::failed_with_message("m")}, true, 1, false,
       {"0 begins bad", "2 finished bad (2 m) attempt 2", "2 begins next", "3 finished next"}},
      // Fail-fast looks at the last attempt only.
      {{"bad", 1s, TestOutcome::failed()}, true, 2, true, {"0 begins bad", "3 finished bad (1 ) attempt 3"}},
      {{"flaky", 1s, TestOutcome::ok(), false, 1}, true, 1, true,
       {"0 begins flaky", "2 finished flaky attempt 2", "2 begins next", "3 finished next"}},
      // An executor that cannot run a test again reports its first failure.
      {{"bad", 1s, TestOutcome::failed()}, false, 2, false,
       {"0 begins bad", "1 finished bad (1 )", "1 begins next", "2 finished next"}},
  };
  for (const auto& c : cases) {
    SimulatedRun sim({c.test, {"next", 1s}}, 1);
    sim.reruns = c.reruns;
    EXPECT_EQ(run(sim, 1, c.fail_fast, "", c.retries).log, c.log) << c.test.name << " " << c.retries;
    EXPECT_EQ(sim.max_running_, 1);
  }
}

}  // namespace

namespace {

// Each test's limit counts from its own start, with one thread too, and each test has its own;
// a test that finished in time is never ended, nor one whose result arrives as its limit falls
// due: results that arrived are reported before any limit is acted on.
TEST(Scheduler, EndsATestOverItsTimeLimit) {
  struct Case {
    std::size_t threads;
    std::vector<std::string> ended;
  };
  const Case cases[] = {
      {1, {"5 long: timed out after 3 s", "33 short: timed out after 1 s", "72 late: timed out after 10 s"}},
      {5, {"1 short: timed out after 1 s", "3 long: timed out after 3 s", "10 late: timed out after 10 s"}},
  };
  for (const Case& c : cases) {
    SimulatedRun sim({{"quick", 2s, TestOutcome::ok(), false, 0, 3s},
                      {"long", 30s, TestOutcome::ok(), false, 0, 3s},
                      {"short", 30s, TestOutcome::ok(), false, 0, 1s},
                      {"late", 30s, TestOutcome::ok(), false, 0, 10s},
                      {"exactly", 3s, TestOutcome::ok(), false, 0, 3s},
                      {"unlimited", 30s}},
                     c.threads);
    const Outcome out = run(sim, c.threads);
    EXPECT_EQ(sim.over_limit_, c.ended) << c.threads;
    EXPECT_EQ(std::count(out.log.begin(), out.log.end(), std::to_string(c.threads == 1 ? 95 : 3) + " finished exactly"), 1)
        << testing::PrintToString(out.log);
  }
}

}  // namespace

namespace {

testrun::IndexedCase indexed(std::uint64_t own_limit_ms, bool benchmark) {
  testrun::TestCase test = testrun::test_support::make_test("t");
  test.desc.time_limit_ms = own_limit_ms;
  if (benchmark) test.testfn = testrun::TestFunction::static_benchmark([](testrun::Bencher&) { return testrun::TestEntryResult::success(); });
  return {0, test};
}

// A declared limit takes the place of the run's, shorter or longer, and needs none; a measured
// benchmark's bounds each call, its messages giving that limit.
TEST(ScheduledTests, EachTestsLimitIsItsOwnElseTheRuns) {
  using std::chrono::milliseconds;
  const std::optional<testrun::TimeLimit> run_limit = testrun::time_limit_of(3000);
  struct Case {
    std::uint64_t own_ms;
    bool benchmark;
    bool measured;
    std::optional<testrun::TimeLimit> run;
    std::optional<milliseconds> length;
    std::string message;
  };
  const Case cases[] = {
      {0, false, false, run_limit, milliseconds(3000), "timed out after 3 s"},
      {500, false, false, run_limit, milliseconds(500), "timed out after 0.5 s"},
      {20'000, false, false, run_limit, milliseconds(20'000), "timed out after 20 s"},
      {1250, false, false, std::nullopt, milliseconds(1250), "timed out after 1.25 s"},
      {0, false, false, std::nullopt, std::nullopt, ""},
      // Run once as a test, a benchmark is a test; measured, its calls each have the limit.
      {0, true, false, run_limit, milliseconds(3000), "timed out after 3 s"},
      {0, true, true, run_limit, milliseconds(200 + 3000 + 30'000), "timed out after 3 s"},
      {100, true, true, run_limit, milliseconds(200 + 100 + 1000), "timed out after 0.1 s"},
      {0, true, true, std::nullopt, std::nullopt, ""},
      // Measured or not, a test is not a benchmark.
      {0, false, true, run_limit, milliseconds(3000), "timed out after 3 s"},
  };
  for (const Case& c : cases) {
    const std::vector<testrun::ScheduledTest> scheduled =
        testrun::scheduled_tests({indexed(c.own_ms, c.benchmark)}, {false, c.run, c.measured});
    const std::optional<testrun::TimeLimit>& limit = scheduled.at(0).limit;
    ASSERT_EQ(limit.has_value(), c.length.has_value()) << c.own_ms << " " << c.benchmark << c.measured;
    if (!limit) continue;
    EXPECT_EQ(limit->length, *c.length) << c.own_ms << " " << c.benchmark << c.measured;
    EXPECT_EQ(testrun::timed_out_message(*limit), c.message);
  }
}
}  // namespace


namespace {

// Each attempt's limit counts from that attempt's start: the earlier attempt's falls due while
// the next one is well within its own.
TEST(Scheduler, AnAttemptIsTimedFromItsOwnStart) {
  SimulatedRun sim({{"flaky", 40s, TestOutcome::ok(), false, 1, 70s}, {"beside", 200s, TestOutcome::ok(), false, 0, 70s}}, 2);
  const Outcome out = run(sim, 2, false, "", 1);
  EXPECT_EQ(sim.over_limit_, (std::vector<std::string>{"70 beside: timed out after 70 s"}));
  EXPECT_NE(std::find(out.log.begin(), out.log.end(), "80 finished flaky attempt 2"), out.log.end());
}

// So is its 60-second warning: only the attempt that has run for a minute is warned of.
TEST(Scheduler, AnAttemptIsWarnedOfFromItsOwnStart) {
  SimulatedRun sim({{"flaky", 50s, TestOutcome::ok(), false, 1}, {"beside", 200s}}, 2);
  const Log log = run(sim, 2, false, "", 1).log;
  EXPECT_EQ(std::count(log.begin(), log.end(), "60 slow flaky"), 0) << testing::PrintToString(log);
  EXPECT_NE(std::find(log.begin(), log.end(), "100 finished flaky attempt 2"), log.end());
}

// A receiver that looks for results before it sleeps still stops at its deadline, and still
// takes a result that comes while it looks.
TEST(ResultChannel, ALookBeforeSleepingKeepsTheDeadline) {
  testrun::ResultChannel results(std::chrono::seconds(30));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(results.receive(started + 20ms).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  std::thread sender([&] {
    std::this_thread::sleep_for(10ms);
    results.send(FinishedTest{7, {}, TestOutcome::ok(), std::nullopt, {}});
  });
  const std::optional<FinishedTest> received = results.receive(std::nullopt);
  sender.join();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->index, 7u);
}

}  // namespace
