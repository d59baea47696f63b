/*
 * Tests two scheduling loops, one that starts each test through a starter and one whose workers
 * take tests themselves, without threads or real waiting. Each simulation is both the clock and
 * the source of results: a wait moves simulated time to the next planned end or to the deadline,
 * and an end puts a result in a channel. Events pass through a sink that turns them into timed log
 * lines, which the tests compare. The second loop is checked mostly by running the same plan
 * through the first and expecting equal logs, errors and order of starts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/execution/scheduler.hpp"

namespace {

using namespace std::chrono_literals;
using testrun::FinishedTest;
using testrun::IndexedCase;
using testrun::RunClock;
using testrun::RunEvent;
using testrun::TestOutcome;

struct Planned {
  std::string name;
  std::chrono::seconds runs_for;
  TestOutcome outcome = TestOutcome::ok();
};

// Simulated time and simulated tests: a test finishes when the clock reaches its planned end,
// and the clock jumps to the next thing that can happen whenever the scheduler waits.
class SimulatedRun final : public testrun::TestStarter, public RunClock {
 public:
  explicit SimulatedRun(std::vector<Planned> plan) : plan_(std::move(plan)) {}

  std::vector<IndexedCase> tests() const {
    std::vector<IndexedCase> list;
    for (std::size_t i = 0; i < plan_.size(); ++i) {
      testrun::TestCase c;
      c.desc.name = plan_[i].name;
      list.push_back({i, c});
    }
    return list;
  }

  // Nothing runs here. The result is prepared at once but kept in ends_ under its end time, and
  // wait sends it when the clock gets there; a 65 s test started at 10 s is filed under 75 s.
  std::unique_ptr<testrun::WorkerHandle> start(
      IndexedCase test, const std::shared_ptr<testrun::ResultChannel>& results) override {
    const Planned& p = plan_.at(test.index);
    ++running_;
    max_running_ = std::max(max_running_, running_);
    started_.push_back(p.name);
    FinishedTest done{test.index, test.test.desc, p.outcome, std::nullopt, {}};
    ends_.insert({now_ + p.runs_for, Pending{std::move(done), results}});
    return std::make_unique<Handle>(*this, p.name);
  }

  TimePoint now() override { return now_; }

  // Plays the part of blocking on the channel: an already queued result comes first and costs no
  // time, then the earliest planned end, then the deadline.
  std::optional<FinishedTest> wait(testrun::ResultChannel& results,
                                   std::optional<TimePoint> deadline) override {
    if (auto ready = results.try_receive()) return ready;
    // An end that falls exactly on the deadline wins, so a result is returned rather than a
    // timeout. With ends at 59 s and 61 s and a deadline of 60 s, the first call gives the 59 s
    // result and the next returns nothing at 60 s.
    if (!ends_.empty() && (!deadline || ends_.begin()->first <= *deadline)) {
      auto next = ends_.begin();
      now_ = std::max(now_, next->first);
      // The slot is free from here on, so a test started in answer to this result does not lift
      // max_running_ above the thread limit.
      --running_;
      next->second.results->send(std::move(next->second.finished));
      ends_.erase(next);
      return results.try_receive();
    }
    // Without a deadline or a pending end nothing could wake the scheduler; throwing turns what
    // would be a hang into a failed test.
    if (!deadline) throw std::logic_error("the scheduler waits for a result that never comes");
    now_ = std::max(now_, *deadline);
    return std::nullopt;
  }

  // Seconds since the start, for the event log.
  long at() const { return std::chrono::duration_cast<std::chrono::seconds>(now_ - TimePoint{}).count(); }

  bool join_reports_failure = false;
  std::vector<std::string> started_;
  std::vector<std::string> joined_;
  std::vector<std::string> detached_;
  int max_running_ = 0;

 private:
  struct Pending {
    FinishedTest finished;
    std::shared_ptr<testrun::ResultChannel> results;
  };
  // Records which way the scheduler let go of a worker, by join or by detach. It refers back to
  // the simulation, which must therefore outlive its handles.
  class Handle final : public testrun::WorkerHandle {
   public:
    Handle(SimulatedRun& run, std::string name) : run_(run), name_(std::move(name)) {}
    bool join() override {
      run_.joined_.push_back(name_);
      return run_.join_reports_failure;
    }
    void detach() override { run_.detached_.push_back(name_); }

   private:
    SimulatedRun& run_;
    std::string name_;
  };

  std::vector<Planned> plan_;
  TimePoint now_{};
  // Ordered by end time; entries with equal keys keep insertion order, so tests ending together
  // report in the order they were started.
  std::multimap<TimePoint, Pending> ends_;
  int running_ = 0;
};

struct Outcome {
  std::vector<std::string> log;
  std::error_code error;
};

// Logs every event as "SECONDS KIND NAME"; the event equal to `fail_event_on` fails to write.
template <class Sim>
testrun::EventSink logging_sink(Sim& sim, Outcome& out, std::string fail_event_on) {
  return [&sim, &out, fail_event_on](const RunEvent& event) -> std::error_code {
    std::string line = std::to_string(sim.at());
    if (const auto* e = std::get_if<testrun::event::TestBegins>(&event)) {
      line += " begins " + e->descriptor.name;
    } else if (const auto* e = std::get_if<testrun::event::TestSlow>(&event)) {
      line += " slow " + e->descriptor.name;
    } else if (const auto* e = std::get_if<testrun::event::TestFinished>(&event)) {
      line += " finished " + e->finished.descriptor.name;
      // Only outcomes other than a pass get the suffix, made of the kind's number and the message;
      // a failure without a message gives "(1 )".
      if (e->finished.outcome.kind != TestOutcome::Kind::ok) {
        line += " (" + std::to_string(static_cast<int>(e->finished.outcome.kind)) + " " +
                e->finished.outcome.message + ")";
      }
    }
    out.log.push_back(line);
    // The line is logged before the error is returned, so the event that failed to write still
    // shows in the log.
    return line == fail_event_on ? std::make_error_code(std::errc::broken_pipe) : std::error_code();
  };
}

// Runs the plan through the scheduler that starts each test.
Outcome run(SimulatedRun& sim, std::size_t threads, bool fail_fast = false,
            std::string fail_event_on = "") {
  Outcome out;
  const testrun::EventSink emit = logging_sink(sim, out, std::move(fail_event_on));
  out.error = testrun::run_scheduled(sim.tests(), {threads, fail_fast}, sim, sim, emit);
  return out;
}

using Log = std::vector<std::string>;

TEST(Scheduler, WarnsOnceAtSixtySecondsWithSeveralThreads) {
  // The 59 s test finishes before the 60 s mark and gets no warning; the 61 s one is warned about
  // a second before its end, and the 200 s one once only.
  SimulatedRun sim({{"long", 61s}, {"short", 1s}, {"almost", 59s}, {"very_long", 200s}});
  EXPECT_EQ(run(sim, 4).log, (Log{"0 begins long", "0 begins short", "0 begins almost",
                                  "0 begins very_long", "1 finished short", "59 finished almost",
                                  "60 slow long", "60 slow very_long", "61 finished long",
                                  "200 finished very_long"}));
}

TEST(Scheduler, WarningCountsFromEachTestsOwnStart) {
  // "late" starts at 10 s when the first slot frees up, so its warning is due at 70 s.
  SimulatedRun sim({{"first", 10s}, {"blocker", 100s}, {"late", 65s}});
  EXPECT_EQ(run(sim, 2).log, (Log{"0 begins first", "0 begins blocker", "10 finished first",
                                  "10 begins late", "60 slow blocker", "70 slow late",
                                  "75 finished late", "100 finished blocker"}));
}

TEST(Scheduler, OneThreadRunsInOrderAndNeverWarns) {
  // The 120 s test passes the 60 s mark without a slow line, since only one thread is in use.
  SimulatedRun sim({{"a", 120s}, {"b", 1s}});
  EXPECT_EQ(run(sim, 1).log,
            (Log{"0 begins a", "120 finished a", "120 begins b", "121 finished b"}));
  EXPECT_EQ(sim.joined_, (std::vector<std::string>{"a", "b"}));
}

TEST(Scheduler, ResultsInCompletionOrderAndNeverMoreThanNRunning) {
  std::vector<Planned> plan;
  // Run times fall from 10 s to 1 s, so later tests overtake earlier ones and completion order
  // differs from start order.
  for (int i = 0; i < 10; ++i) plan.push_back({"t" + std::to_string(i), std::chrono::seconds(10 - i)});
  SimulatedRun sim(plan);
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
    SimulatedRun sim({{"slow", 5s}, {"fails", 1s, failure}, {"never", 1s}});
    const Outcome out = run(sim, 2, true);
    ASSERT_EQ(out.log.size(), 3u);
    EXPECT_EQ(out.log[2].substr(0, 15), "1 finished fail");
    EXPECT_EQ(sim.started_, (std::vector<std::string>{"slow", "fails"}));
    // The test still running at the failure is detached, as a join would mean waiting for it.
    EXPECT_EQ(sim.detached_, (std::vector<std::string>{"slow"}));
  }
  SimulatedRun single({{"fails", 1s, TestOutcome::failed()}, {"never", 1s}});
  EXPECT_EQ(run(single, 1, true).log, (Log{"0 begins fails", "1 finished fails (1 )"}));
}

TEST(Scheduler, FailFastIgnoresOutcomesThatAreNoFailure) {
  SimulatedRun sim({{"ignored", 1s, TestOutcome::ignored()}, {"ok", 2s}, {"last", 1s}});
  // Three begins and three finishes: the third test was still started after the ignored one ended.
  EXPECT_EQ(run(sim, 2, true).log.size(), 6u);
}

TEST(Scheduler, AnEventErrorStopsTheRun) {
  SimulatedRun sim({{"a", 1s}, {"b", 2s}, {"c", 1s}});
  // At 1 s a slot is free for c, but the sink's error comes first: c never begins and b, still
  // running, is detached.
  const Outcome out = run(sim, 2, false, "1 finished a");
  EXPECT_EQ(out.error, std::make_error_code(std::errc::broken_pipe));
  EXPECT_EQ(out.log, (Log{"0 begins a", "0 begins b", "1 finished a"}));
  EXPECT_EQ(sim.detached_, (std::vector<std::string>{"b"}));
}

TEST(Scheduler, AFailureAfterReportingSuccessFailsTheTest) {
  // A failing join overrides a reported pass, giving kind 2 with its own message; a test that
  // already failed keeps its plain failure.
  SimulatedRun sim({{"ok_then_fails", 1s}, {"failed", 1s, TestOutcome::failed()}});
  sim.join_reports_failure = true;
  EXPECT_EQ(run(sim, 1).log,
            (Log{"0 begins ok_then_fails", "1 finished ok_then_fails (2 panicked after reporting success)",
                 "1 begins failed", "2 finished failed (1 )"}));
}


// Simulated workers that take their tests themselves: each takes the next test as soon as it
// is free, and a test finishes when the clock reaches its planned end.
class SimulatedSelfServed final : public testrun::SelfServedTests, public RunClock {
 public:
  // taken_at_ takes its size from the member plan_, the parameter being moved from by then, so
  // plan_ has to stay declared ahead of it.
  SimulatedSelfServed(std::vector<Planned> plan, std::size_t workers)
      : plan_(std::move(plan)), free_(workers), taken_at_(plan_.size()) {}

  std::vector<testrun::ListedTest> tests() const {
    std::vector<testrun::ListedTest> list;
    for (std::size_t i = 0; i < plan_.size(); ++i) {
      testrun::TestDescriptor d;
      d.name = plan_[i].name;
      list.push_back({i, d});
    }
    return list;
  }

  // Empty until a worker takes the test, which can be later than its begins event.
  std::optional<TimePoint> taken_at(std::size_t position) override { return taken_at_.at(position); }
  // The count is a total, not an addition: after allow(2), allow(3) lets one more test go, and a
  // smaller number changes nothing.
  void allow(std::size_t count) noexcept override {
    allowed_ = std::max(allowed_, count);
    take_while_free();
  }
  void stop() noexcept override { stopped_ = true; }

  TimePoint now() override { return now_; }

  std::optional<FinishedTest> wait(testrun::ResultChannel& results,
                                   std::optional<TimePoint> deadline) override {
    // Catches a scheduler that waits without having allowed anything, when no worker could produce
    // a result.
    if (allowed_ == 0 && !plan_.empty()) throw std::logic_error("the scheduler waits before any test may start");
    if (auto ready = results.try_receive()) return ready;
    if (!ends_.empty() && (!deadline || ends_.begin()->first <= *deadline)) {
      // Every test ending at that moment sends, and its worker takes the next one.
      const TimePoint at = ends_.begin()->first;
      now_ = std::max(now_, at);
      // Workers are refilled only after the whole group has reported. With a and b both ending at
      // 5 s, two results are queued; this call returns the first and the next call finds the
      // second without moving the clock.
      while (!ends_.empty() && ends_.begin()->first == at) {
        const std::size_t position = ends_.begin()->second;
        ends_.erase(ends_.begin());
        results.send(FinishedTest{position, tests()[position].descriptor, plan_[position].outcome,
                                  std::nullopt, {}});
        ++free_;
        // The worker itself stops the taking here, ahead of take_while_free below; otherwise the
        // freed worker could take another test before the scheduler had read the failure.
        if (plan_[position].outcome.counts_as_failure() && fail_fast) stopped_ = true;
      }
      take_while_free();
      return results.try_receive();
    }
    if (!deadline) throw std::logic_error("the scheduler waits for a result that never comes");
    now_ = std::max(now_, *deadline);
    return std::nullopt;
  }

  long at() const { return std::chrono::duration_cast<std::chrono::seconds>(now_ - TimePoint{}).count(); }

  bool fail_fast = false;
  std::vector<std::string> taken_;

 private:
  void take_while_free() {
    while (!stopped_ && free_ > 0 && next_ < allowed_ && next_ < plan_.size()) {
      --free_;
      taken_.push_back(plan_[next_].name);
      taken_at_[next_] = now_;
      ends_.insert({now_ + plan_[next_].runs_for, next_});
      ++next_;
    }
  }

  std::vector<Planned> plan_;
  std::size_t free_;
  std::vector<std::optional<TimePoint>> taken_at_;
  std::multimap<TimePoint, std::size_t> ends_;
  std::size_t next_ = 0;
  TimePoint now_{};
  std::size_t allowed_ = 0;
  bool stopped_ = false;
};

Outcome run_self_served(SimulatedSelfServed& sim, std::size_t threads, bool fail_fast = false,
                        std::string fail_event_on = "") {
  Outcome out;
  sim.fail_fast = fail_fast;
  testrun::ResultChannel results;
  out.error = testrun::run_self_served(sim.tests(), {threads, fail_fast}, sim, results, sim,
                                       logging_sink(sim, out, std::move(fail_event_on)));
  return out;
}

std::vector<Planned> descending(int count) {
  std::vector<Planned> plan;
  for (int i = 0; i < count; ++i) plan.push_back({"t" + std::to_string(i), std::chrono::seconds(count - i)});
  return plan;
}

// Workers that take their tests themselves give the events of a runner that starts each one.
TEST(SelfServedRun, EventsAsWhenTheRunnerStartsEachTest) {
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
      {"fail-fast", {{"slow", 5s}, {"fails", 1s, TestOutcome::failed()}, {"never", 1s}}, 2, true, ""},
      {"fail-fast, timed out", {{"slow", 5s}, {"fails", 1s, TestOutcome::timed_out()}, {"never", 1s}}, 2, true, ""},
      {"fail-fast, no failure", {{"ignored", 1s, TestOutcome::ignored()}, {"ok", 2s}, {"last", 1s}}, 2, true, ""},
      {"an event error", {{"a", 1s}, {"b", 2s}, {"c", 1s}}, 2, false, "1 finished a"},
      {"an error on a begins", {{"a", 1s}, {"b", 2s}, {"c", 1s}}, 2, false, "1 begins c"},
      {"no tests", {}, 4, false, ""},
  };
  for (const Case& c : cases) {
    // The expected log is not written out but produced by the other loop from the same plan, each
    // side having a fresh simulation with its clock at zero.
    SimulatedRun started_by_runner(c.plan);
    SimulatedSelfServed self_served(c.plan, c.threads);
    const Outcome expected = run(started_by_runner, c.threads, c.fail_fast, c.fail_event_on);
    const Outcome got = run_self_served(self_served, c.threads, c.fail_fast, c.fail_event_on);
    EXPECT_EQ(got.log, expected.log) << c.what;
    EXPECT_EQ(got.error, expected.error) << c.what;
    // Compared on its own because a test can be taken without its begins event reaching the log,
    // as when the sink fails.
    EXPECT_EQ(self_served.taken_, started_by_runner.started_) << c.what;
  }
}

TEST(SelfServedRun, FewerWorkersThanThreadsWarnFromWhenEachTestStarted) {
  // One worker for two threads: "second" is begun at once but starts only at 61 s.
  SimulatedSelfServed sim({{"first", 61s}, {"second", 61s}}, 1);
  // Warnings follow taken_at: 61 + 60 = 121 s for the second test, though its begins event was
  // logged at 0 s.
  EXPECT_EQ(run_self_served(sim, 2).log,
            (Log{"0 begins first", "0 begins second", "60 slow first", "61 finished first",
                 "121 slow second", "122 finished second"}));
}

}  // namespace
