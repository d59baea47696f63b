#include "runner/scheduling/scheduler.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "runner/registry/bencher.hpp"

namespace testrun {
namespace {

// The one scheduling loop, for every executor. It alone emits, so that begins come in order,
// each test is reported once and nothing is emitted after a stop.
class ScheduledRun {
 public:
  ScheduledRun(const std::vector<ScheduledTest>& tests, const ScheduleSettings& settings,
               Executor& executor, ResultChannel& results, RunClock& clock, const EventSink& emit)
      : tests_(tests), fail_fast_(settings.fail_fast), retries_(settings.retries),
        most_(std::max<std::size_t>(settings.threads, 1)), warn_(settings.threads > 1),
        executor_(executor), results_(results), clock_(clock), emit_(emit),
        reported_(tests.size(), false), attempts_(tests.size(), 1),
        earlier_(settings.retries > 0 ? tests.size() : 0) {
    RunIndex highest = 0;
    for (const ScheduledTest& test : tests) highest = std::max(highest, test.index);
    position_of_.resize(tests.empty() ? 0 : highest + 1);
    for (std::size_t position = 0; position < tests.size(); ++position) {
      position_of_[tests[position].index] = position;
    }
    for (const ScheduledTest& test : tests) {
      if (!test.limit) continue;
      const auto length = std::chrono::duration_cast<RunClock::TimePoint::duration>(test.limit->length);
      if (!shortest_limit_ || length < *shortest_limit_) shortest_limit_ = length;
    }
  }
  ScheduledRun(const ScheduledRun&) = delete;
  ScheduledRun& operator=(const ScheduledRun&) = delete;
  // Also when a start raised a failure.
  ~ScheduledRun() { executor_.stop(); }

  std::error_code run() {
    while (begun_ < std::min(most_, tests_.size())) {
      if (auto error = begin_next()) return error;
    }
    allow_begun();
    while (reported_count_ < tests_.size()) {
      // A test found started after this look started no earlier than `looked`.
      const RunClock::TimePoint looked = clock_.now();
      note_start_times();
      std::optional<RunClock::TimePoint> deadline;
      if (!warnings_.empty()) deadline = warnings_.begin()->first;
      if (!limits_.empty()) {
        deadline = deadline ? std::min(*deadline, limits_.begin()->first) : limits_.begin()->first;
      }
      if (!untimed_.empty()) {
        // Neither the warning nor the limit of a test found started later can fall due earlier.
        RunClock::TimePoint look_again = looked + slow_test_after;
        if (shortest_limit_) look_again = std::min(look_again, looked + *shortest_limit_);
        deadline = deadline ? std::min(*deadline, look_again) : look_again;
      }

      // Every result there is, per wake-up: with short tests several arrive at once.
      std::optional<FinishedTest> finished = clock_.wait(results_, deadline);
      batch_.clear();
      while (finished) {
        batch_.push_back(std::move(*finished));
        finished = results_.try_receive();
      }

      if (auto error = warn_due()) return error;
      for (FinishedTest& result : batch_) {
        bool stop = false;
        bool again = false;
        if (auto error = report(std::move(result), stop, again)) return error;
        if (stop) return {};
        if (!again && begun_ < tests_.size()) {
          if (auto error = begin_next()) return error;
        }
      }
      // Only now: a test whose result came with this wake-up has finished, at its limit or not.
      end_over_limit();
      allow_begun();
    }
    return {};
  }

 private:
  std::error_code begin_next() {
    const std::size_t position = begun_++;
    const ScheduledTest& test = tests_[position];
    if (auto error = emit_(event::TestBegins{test.descriptor})) return error;
    if (test.ignored) {
      results_.send(FinishedTest{test.index, test.descriptor, TestOutcome::ignored(), std::nullopt, {}});
      return {};
    }
    if (warn_ || shortest_limit_) untimed_.push_back(position);
    return {};
  }

  // Once per wake-up, not per test: workers waiting for a test are woken once.
  void allow_begun() {
    if (allowed_ == begun_) return;
    allowed_ = begun_;
    executor_.allow(allowed_);
  }

  // Moves the tests whose start has become known to the warnings.
  void note_start_times() {
    std::erase_if(untimed_, [&](std::size_t position) {
      if (reported_[position]) return true;
      const std::optional<RunClock::TimePoint> started = executor_.started_at(position);
      if (started && warn_) warnings_.emplace(*started + slow_test_after, position);
      if (started && tests_[position].limit) limits_.emplace(*started + tests_[position].limit->length, position);
      return started.has_value();
    });
  }

  std::error_code warn_due() {
    const RunClock::TimePoint now = clock_.now();
    while (!warnings_.empty() && warnings_.begin()->first <= now) {
      const std::size_t position = warnings_.begin()->second;
      warnings_.erase(warnings_.begin());
      if (reported_[position]) continue;
      if (auto error = emit_(event::TestSlow{tests_[position].descriptor})) return error;
    }
    return {};
  }

  void end_over_limit() {
    const RunClock::TimePoint now = clock_.now();
    while (!limits_.empty() && limits_.begin()->first <= now) {
      const std::size_t position = limits_.begin()->second;
      limits_.erase(limits_.begin());
      if (reported_[position]) continue;
      // The executor may keep the reason to the end of the process.
      const ScheduledTest& test = tests_[position];
      executor_.over_time_limit(position, test.descriptor.name, reasons_.emplace_back(timed_out_message(*test.limit)));
    }
  }

  std::error_code report(FinishedTest&& result, bool& stop, bool& again) {
    const std::size_t position = position_of_.at(result.index);
    // Once a test is reported, a result that comes after is dropped.
    if (reported_[position]) return {};
    if (!tests_[position].ignored) {
      executor_.join(position);
      // Before a rerun starts the test again.
      if (!result.started) result.started = executor_.started_at(position);
    }
    std::uint32_t& attempt = attempts_[position];
    if (result.outcome.counts_as_failure() && attempt <= retries_ && executor_.rerun(position)) {
      keep_attempt(position, result);
      ++attempt;
      // The next attempt's limit and warning count from its own start.
      const auto this_test = [&](const auto& due) { return due.second == position; };
      std::erase_if(limits_, this_test);
      std::erase_if(warnings_, this_test);
      if (warn_ || shortest_limit_) untimed_.push_back(position);
      again = true;
      return {};
    }
    if (attempt > 1) {
      result.failed_attempts = std::move(earlier_[position]);
      result.attempt = attempt;
    }
    reported_[position] = true;
    ++reported_count_;
    stop = fail_fast_ && result.outcome.counts_as_failure();
    if (stop) executor_.stop();
    return emit_(event::TestFinished{std::move(result)});
  }

  // A failed attempt, for the reports to show before the attempt that is reported.
  void keep_attempt(std::size_t position, FinishedTest& result) {
    FailedAttempt& kept = earlier_[position].emplace_back(std::move(result.stdout_bytes), std::move(result.outcome));
    kept.failure_message = std::move(result.failure_message);
    kept.over_time_limit = result.over_time_limit;
    kept.crashed = result.crashed;
    kept.started = result.started;
    kept.elapsed = result.elapsed;
  }

  const std::vector<ScheduledTest>& tests_;
  const bool fail_fast_;
  const std::uint32_t retries_;
  const std::size_t most_;
  const bool warn_;
  std::optional<RunClock::TimePoint::duration> shortest_limit_;
  std::deque<std::string> reasons_;  // given to the executor for tests over their limits
  Executor& executor_;
  ResultChannel& results_;
  RunClock& clock_;
  const EventSink& emit_;
  std::vector<std::size_t> position_of_;  // by RunIndex
  std::vector<bool> reported_;            // by position
  std::vector<std::uint32_t> attempts_;   // by position: the one running or reported
  std::vector<std::vector<FailedAttempt>> earlier_;  // by position
  std::multimap<RunClock::TimePoint, std::size_t> warnings_;  // due time, position
  std::multimap<RunClock::TimePoint, std::size_t> limits_;    // end of the time limit, position
  std::vector<std::size_t> untimed_;  // allowed to start, start time not known yet
  std::vector<FinishedTest> batch_;
  std::size_t begun_ = 0;
  std::size_t allowed_ = 0;
  std::size_t reported_count_ = 0;
};

}  // namespace

std::vector<ScheduledTest> scheduled_tests(const std::vector<IndexedCase>& tests, const ScheduleFrom& from) {
  std::vector<ScheduledTest> scheduled;
  scheduled.reserve(tests.size());
  for (const IndexedCase& test : tests) {
    const TestDescriptor& desc = test.test.desc;
    std::optional<TimeLimit> limit = desc.time_limit_ms != 0 ? time_limit_of(desc.time_limit_ms) : from.run_limit;
    if (limit && from.measured && test.test.testfn.is_benchmark()) {
      limit->length = std::chrono::ceil<std::chrono::milliseconds>(longest_measurement(limit->length));
    }
    scheduled.push_back({test.index, desc, from.force_ignore || desc.ignore, std::move(limit)});
  }
  return scheduled;
}

std::string timed_out_message(const TimeLimit& limit) { return "timed out after " + limit.shown + " s"; }

std::error_code run_scheduled(const std::vector<ScheduledTest>& tests,
                              const ScheduleSettings& settings, Executor& executor,
                              ResultChannel& results, RunClock& clock, const EventSink& emit) {
  ScheduledRun run(tests, settings, executor, results, clock, emit);
  return run.run();
}

}  // namespace testrun
