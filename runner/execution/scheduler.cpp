/*
 * Drives a run's tests and reports their progress as events, in three ways: one test at a time,
 * several started from here, or several that workers take themselves. In each, a test's begin
 * event goes out before the test is started or allowed, and its result comes back through a
 * ResultChannel. The two concurrent loops also keep due times for slow warnings and wait no longer
 * than the nearest one. An error from the sink ends the run at once; with fail-fast, a failed test
 * ends it after its finish event.
 */
#include "runner/execution/scheduler.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <utility>

namespace testrun {
namespace {

struct RunningTest {
  std::unique_ptr<WorkerHandle> worker;
  TestDescriptor descriptor;
};

// Joins the worker, if there is one, and applies what the join reveals.
void finish_worker(std::unique_ptr<WorkerHandle> worker, FinishedTest& finished) {
  if (worker == nullptr) return;
  finished.outcome = outcome_after_join(std::move(finished.outcome), worker->join());
}

std::error_code run_one_at_a_time(std::vector<IndexedCase> tests, const ScheduleSettings& settings,
                                  TestStarter& starter, RunClock& clock, const EventSink& emit) {
  const auto results = std::make_shared<ResultChannel>();
  for (IndexedCase& test : tests) {
    if (auto error = emit(event::TestBegins{test.test.desc})) return error;
    std::unique_ptr<WorkerHandle> worker = starter.start(std::move(test), results);
    std::optional<FinishedTest> finished;
    while (!finished) finished = clock.wait(*results, std::nullopt);
    finish_worker(std::move(worker), *finished);
    // Read after the join, which can turn a success into a failure, and before the outcome is
    // moved into the event.
    const bool stop = settings.fail_fast && finished->outcome.counts_as_failure();
    if (auto error = emit(event::TestFinished{std::move(*finished)})) return error;
    if (stop) break;
  }
  return {};
}

std::error_code run_concurrently(std::vector<IndexedCase> tests, const ScheduleSettings& settings,
                                 TestStarter& starter, RunClock& clock, const EventSink& emit) {
  // Workers left running after a stop still hold the channel, so their sends succeed.
  const auto results = std::make_shared<ResultChannel>();
  std::map<RunIndex, RunningTest> running;
  // Each due time is the current steady time plus the same constant, so the front is the earliest.
  std::deque<std::pair<RunClock::TimePoint, RunIndex>> warnings;  // due times ascend
  std::size_t pending = 0;
  auto next = tests.begin();

  // An early return leaves the remaining threads to themselves.
  struct DetachOnExit {
    // Entries are erased as results are handled, so what is left here are tests whose results were
    // not.
    std::map<RunIndex, RunningTest>& running;
    ~DetachOnExit() {
      for (auto& [index, test] : running) {
        if (test.worker != nullptr) test.worker->detach();
      }
    }
  } detach_on_exit{running};

  while (pending > 0 || next != tests.end()) {
    while (pending < settings.threads && next != tests.end()) {
      IndexedCase test = std::move(*next++);
      const RunClock::TimePoint warn_at = clock.now() + slow_test_after;
      if (auto error = emit(event::TestBegins{test.test.desc})) return error;
      const RunIndex index = test.index;
      // Copied before the test is moved into the starter, because a slow warning may need it
      // later.
      TestDescriptor descriptor = test.test.desc;
      std::unique_ptr<WorkerHandle> worker = starter.start(std::move(test), results);
      // The result may already be on the channel by now, but it is read only further down, so the
      // entry is there in time.
      running.insert_or_assign(index, RunningTest{std::move(worker), std::move(descriptor)});
      warnings.emplace_back(warn_at, index);
      ++pending;
    }

    std::optional<FinishedTest> finished;
    while (!finished) {
      if (warnings.empty()) {
        finished = clock.wait(*results, std::nullopt);
        continue;
      }
      // With tests begun at 0 s and 5 s, this waits until 60 s at most, warns about the first if
      // it still runs, then waits until 65 s.
      finished = clock.wait(*results, warnings.front().first);
      const RunClock::TimePoint now = clock.now();
      while (!warnings.empty() && warnings.front().first <= now) {
        // A finished test leaves its due time in the queue; its missing entry here is what
        // suppresses the warning.
        const auto still_running = running.find(warnings.front().second);
        warnings.pop_front();
        if (still_running == running.end()) continue;
        if (auto error = emit(event::TestSlow{still_running->second.descriptor})) return error;
      }
    }

    const auto entry = running.find(finished->index);
    if (entry != running.end()) {
      std::unique_ptr<WorkerHandle> worker = std::move(entry->second.worker);
      running.erase(entry);
      finish_worker(std::move(worker), *finished);
    }
    const bool stop = settings.fail_fast && finished->outcome.counts_as_failure();
    if (auto error = emit(event::TestFinished{std::move(*finished)})) return error;
    --pending;
    if (stop) break;
  }
  return {};
}

class SelfServedRun {
 public:
  SelfServedRun(const std::vector<ListedTest>& tests, const ScheduleSettings& settings,
                SelfServedTests& source, ResultChannel& results, RunClock& clock,
                const EventSink& emit)
      : tests_(tests), settings_(settings), source_(source), results_(results), clock_(clock),
        emit_(emit), reported_(tests.size(), false) {
    // Indexes may have gaps, so the table reaches up to the highest: indexes 2 and 5 give six
    // slots, with slot 2 holding position 0 and slot 5 position 1.
    RunIndex highest = 0;
    for (const ListedTest& test : tests) highest = std::max(highest, test.index);
    position_of_.resize(tests.empty() ? 0 : highest + 1);
    for (std::size_t position = 0; position < tests.size(); ++position) {
      position_of_[tests[position].index] = position;
    }
  }
  SelfServedRun(const SelfServedRun&) = delete;
  SelfServedRun& operator=(const SelfServedRun&) = delete;
  // Covers the early returns too: however the run ends, no further test is taken.
  ~SelfServedRun() { source_.stop(); }

  std::error_code run() {
    const std::size_t most = std::max<std::size_t>(settings_.threads, 1);
    // Fills the window: with 4 threads and 10 tests, four begin here, and each finished test then
    // lets one more begin, so at most four are begun and unfinished.
    while (begun_ < std::min(most, tests_.size())) {
      if (auto error = begin_next()) return error;
    }
    source_.allow(begun_);
    while (done_ < tests_.size()) {
      // A test taken after this look was taken no earlier than `looked`.
      const RunClock::TimePoint looked = clock_.now();
      // Moves tests whose start time has become known over to the warnings; the others are asked
      // about again on the next pass.
      std::erase_if(untimed_, [&](std::size_t position) {
        const std::optional<RunClock::TimePoint> taken = source_.taken_at(position);
        if (taken) warnings_.emplace(*taken + slow_test_after, position);
        return taken.has_value();
      });

      std::optional<RunClock::TimePoint> deadline;
      if (!warnings_.empty()) deadline = warnings_.begin()->first;
      if (!untimed_.empty()) {
        // A test not yet taken at `looked` cannot be due before this. If that was at 100 s, the
        // earliest due time is 160 s, so waking then misses no warning.
        const RunClock::TimePoint look_again = looked + slow_test_after;
        deadline = deadline ? std::min(*deadline, look_again) : look_again;
      }
      std::optional<FinishedTest> finished = clock_.wait(results_, deadline);
      batch_.clear();
      // Takes whatever else has arrived without waiting, so one wake-up handles it all.
      while (finished) {
        batch_.push_back(std::move(*finished));
        finished = results_.try_receive();
      }

      const RunClock::TimePoint now = clock_.now();
      // Runs before the batch is reported, so a test that finished past its due time still gets
      // its slow event ahead of its finish event.
      while (!warnings_.empty() && warnings_.begin()->first <= now) {
        const std::size_t position = warnings_.begin()->second;
        warnings_.erase(warnings_.begin());
        if (reported_[position]) continue;
        if (auto error = emit_(event::TestSlow{tests_[position].descriptor})) return error;
      }

      for (FinishedTest& result : batch_) {
        const std::size_t position = position_of_.at(result.index);
        reported_[position] = true;
        ++done_;
        const bool stop = settings_.fail_fast && result.outcome.counts_as_failure();
        // Comes before the event, so that no test is taken while the sink is busy. The rest of the
        // batch is then dropped unreported.
        if (stop) source_.stop();
        if (auto error = emit_(event::TestFinished{std::move(result)})) return error;
        if (stop) return {};
        if (begun_ < tests_.size()) {
          if (auto error = begin_next()) return error;
        }
      }
      // One call covers every test begun during the batch, and only after their begin events have
      // gone out.
      source_.allow(begun_);
    }
    return {};
  }

 private:
  std::error_code begin_next() {
    const std::size_t position = begun_++;
    if (const std::optional<RunClock::TimePoint> taken = source_.taken_at(position)) {
      warnings_.emplace(*taken + slow_test_after, position);
    } else {
      untimed_.push_back(position);
    }
    const ListedTest& test = tests_[position];
    if (auto error = emit_(event::TestBegins{test.descriptor})) return error;
    if (test.ignored) {
      // Sent through the channel like a worker's result, so an ignored test is counted, reported
      // and replaced by the same path as the others.
      results_.send(FinishedTest{test.index, test.descriptor, TestOutcome::ignored(), std::nullopt, {}});
    }
    return {};
  }

  const std::vector<ListedTest>& tests_;
  const ScheduleSettings& settings_;
  SelfServedTests& source_;
  ResultChannel& results_;
  RunClock& clock_;
  const EventSink& emit_;
  std::vector<std::size_t> position_of_;  // by RunIndex
  std::vector<bool> reported_;            // by position
  std::multimap<RunClock::TimePoint, std::size_t> warnings_;  // due time, position
  std::vector<std::size_t> untimed_;  // begun, but not yet known to be taken
  std::vector<FinishedTest> batch_;
  std::size_t begun_ = 0;
  std::size_t done_ = 0;
};

}  // namespace

std::error_code run_self_served(const std::vector<ListedTest>& tests,
                                const ScheduleSettings& settings, SelfServedTests& source,
                                ResultChannel& results, RunClock& clock, const EventSink& emit) {
  SelfServedRun run(tests, settings, source, results, clock, emit);
  return run.run();
}

TestOutcome outcome_after_join(TestOutcome received, bool ended_with_failure) {
  // Only a success is overridden; a failure already received keeps its own message.
  if (ended_with_failure && received.kind == TestOutcome::Kind::ok) {
    return TestOutcome::failed_with_message("panicked after reporting success");
  }
  return received;
}

std::error_code run_scheduled(std::vector<IndexedCase> tests, const ScheduleSettings& settings,
                              TestStarter& starter, RunClock& clock, const EventSink& emit) {
  // Zero threads also lands here; the concurrent loop would start nothing with it and wait forever
  // for a result.
  if (settings.threads <= 1) {
    return run_one_at_a_time(std::move(tests), settings, starter, clock, emit);
  }
  return run_concurrently(std::move(tests), settings, starter, clock, emit);
}

}  // namespace testrun
