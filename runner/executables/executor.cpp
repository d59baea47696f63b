/*
 * Runs the tests of a catalogue by starting their executables, one process for each test or, with
 * a batch size above 1, several tests in one process. Each job has a thread whose JobRun starts
 * processes until its positions have results or the executor is stopped. What a process writes
 * goes through the framework's progress reader and becomes a FinishedTest, which deliver sends at
 * once or holds until allow has reached its position. A position is the index of a test in tests_
 * and in the vectors beside it. The threads share the queue, the held results, the start times and
 * the live pids under one mutex.
 */
#include "runner/executables/executor.hpp"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "runner/ending/running_tests.hpp"
#include "runner/executables/child.hpp"
#include "runner/notice/failure.hpp"
#include "runner/processes/process_executor.hpp"
#include "runner/text/write_all.hpp"

namespace testrun {
namespace {

using Clock = std::chrono::steady_clock;

// Joins the lines that are not empty with ": ", so "a\n\nb" becomes "a: b". The loop also visits
// start == size, where the part is empty and adds nothing.
std::string one_line(std::string_view text) {
  std::string line;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    if (!part.empty()) {
      if (!line.empty()) line += ": ";
      line.append(part);
    }
    start = end + 1;
  }
  return line;
}

// A file that cannot be opened reads as empty text, not as an error.
std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Duration duration_of(std::chrono::nanoseconds time) {
  return Duration::from_chrono(time);
}

}  // namespace

// One job's processes, on its own thread: as many as it takes to give every test of the job a
// result.
class ExecutablesExecutor::JobRun {
 public:
  JobRun(ExecutablesExecutor& executor, const Job& job) : executor_(executor), remaining_(job.positions) {}

  // Ends because each round either takes at least one position off remaining_ or finds the
  // executor stopped. With three tests of which the second crashes, the first process settles two
  // and a second process runs the third.
  void run() {
    while (!remaining_.empty() && !executor_.stopped()) run_process();
  }

 private:
  const IndexedCase& test(std::size_t position) const { return executor_.tests_[position]; }

  FinishedTest result_of(std::size_t position, TestOutcome outcome, std::string output, Duration elapsed) const {
    const IndexedCase& of = test(position);
    FinishedTest finished{of.index, of.test.desc, std::move(outcome), std::nullopt, {}, elapsed};
    // exec_time stays unset unless times are asked for or this test has a limit; the elapsed time
    // itself is passed on in either case.
    if (executor_.config_.time_settings || executor_.limits_[position]) finished.exec_time = elapsed;
    if (executor_.config_.capture) {
      finished.stdout_bytes = OutputBytes(output);
    } else if (!output.empty()) {
      // Without capture the output goes through as each test ends.
      static_cast<void>(write_all(STDOUT_FILENO, output));
    }
    return finished;
  }

  // The time the framework reports wins over the one measured here, which also contains the delay
  // until its output was read. Takes the output and message out of `reported`, so that must not be
  // used afterwards.
  FinishedTest reported(std::size_t position, ReportedTest& reported, Clock::time_point started, Clock::time_point now) {
    const Duration elapsed = duration_of(reported.time.value_or(now - started));
    switch (reported.status) {
      case ReportedStatus::passed: {
        const TestOutcome outcome =
            settle_outcome(test(position).test.desc, std::nullopt, elapsed, executor_.config_.time_settings);
        return result_of(position, outcome, std::move(reported.output), elapsed);
      }
      case ReportedStatus::failed: {
        const Framework& framework = *executor_.catalogue_.executable(executor_.entries_[position].executable).framework;
        // Shown as a note after the output, as the runner shows a message of its own.
        const bool noted = !reported.message.empty() && !framework.output_shows_failures();
        // The note starts a line of its own.
        if (noted && !reported.output.empty() && reported.output.back() != '\n') reported.output += '\n';
        FinishedTest finished = result_of(position,
                                          noted ? TestOutcome::failed_with_message(reported.message) : TestOutcome::failed(),
                                          std::move(reported.output), elapsed);
        // Moved only now, because the outcome above is built from the same message.
        finished.failure_message = std::move(reported.message);
        return finished;
      }
      case ReportedStatus::skipped: {
        FinishedTest finished = result_of(position, TestOutcome::ignored(), std::move(reported.output), elapsed);
        if (!reported.message.empty()) finished.descriptor.ignore_message = one_line(reported.message);
        return finished;
      }
    }
    // Reached only for a status value outside the three cases, which counts as a failure.
    return result_of(position, TestOutcome::failed(), {}, elapsed);
  }

  // For a test that was running when its process ended. However the process ended, this is a
  // failure: even an exit with status 0 in the middle of a test left no result. An ending that is
  // not over the limit counts as a crash.
  FinishedTest ended_in_test(std::size_t position, const ChildEnding& ending, bool over_limit, std::string output,
                             Duration elapsed) {
    const std::optional<TimeLimit>& limit = executor_.limits_[position];
    std::string message = over_limit && limit ? timed_out_message(*limit) : ended_without_result(ending);
    if (!output.empty() && output.back() != '\n') output += '\n';
    FinishedTest finished = result_of(position, TestOutcome::failed_with_message(message), std::move(output), elapsed);
    finished.failure_message = std::move(message);
    finished.over_time_limit = over_limit;
    finished.crashed = !over_limit;
    return finished;
  }

  // Gives the same message to each test still without a result. Clearing remaining_ afterwards is
  // what ends the loop in run.
  void fail_remaining(const std::string& message) {
    for (const std::size_t position : remaining_) {
      FinishedTest finished = result_of(position, TestOutcome::failed_with_message(message), {}, {});
      finished.failure_message = message;
      finished.crashed = true;
      executor_.deliver(position, std::move(finished));
    }
    remaining_.clear();
  }

  // Runs one process for all of remaining_, which must belong to one executable, since only the
  // first entry's is looked up. It settles tests as they finish, then decides from what is left
  // whether run should start another process.
  void run_process() {
    const Catalogue::Entry first = executor_.entries_[remaining_.front()];
    const Executable& executable = executor_.catalogue_.executable(first.executable);
    const Framework& framework = *executable.framework;
    std::vector<const ListedTest*> listed;
    std::unordered_map<std::string_view, std::size_t> position_of;
    bool run_disabled = false;
    for (const std::size_t position : remaining_) {
      const ListedTest* one = executor_.entries_[position].test;
      listed.push_back(one);
      // The keys are views into the catalogue's tests, which outlive this call. plan_batches puts
      // no name twice in a job, so each name leads to one position.
      position_of.emplace(one->name, position);
      run_disabled = run_disabled || one->disabled;
    }
    // Both values are taken now because remaining_ shrinks while results arrive; the decisions at
    // the end need the numbers the process started with.
    const bool one_test = remaining_.size() == 1;
    const std::size_t before = remaining_.size();
    // A batch's results go out as they stream, before a report file could refine them.
    const std::string report = one_test && framework.writes_report() ? executor_.report_path() : std::string();
    const FrameworkCommand command = framework.run(listed, run_disabled, report);
    // Listed as running before its process exists, so that an interruption from then on names
    // the test and ends the process.
    std::atomic<pid_t> group{0};
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t current = none;  // the test running now
    const Clock::time_point launched = Clock::now();
    Clock::time_point current_started = launched;
    std::optional<RunningTestScope> scope;
    // Resets the old scope before making the new one, so that the previous test is no longer
    // listed as running when the next one is. `group` is declared before `scope` and so outlives
    // it.
    const auto begin = [&](std::size_t position, Clock::time_point at) {
      current = position;
      current_started = at;
      executor_.mark_started(position, at);
      scope.reset();
      scope.emplace(test(position).test.desc, static_cast<pid_t>(::gettid()), group);
    };
    // A process for one test: the test starts with it, and its limit counts from there.
    if (one_test) begin(remaining_.front(), launched);
    std::optional<ExecutableProcess> process =
        ExecutableProcess::start(executable.path, command.arguments, child_environment(command), &group);
    if (!process) {
      const int refused = errno;
      scope.reset();
      fail_remaining("the test's executable could not be started: " + std::string(std::strerror(refused)));
      return;
    }
    // A false answer means that stop has already gone through the running pids without this one,
    // so the process is killed here. The loop below then sees it end in the usual way.
    if (!executor_.track(process->pid())) process->kill_group();

    const std::unique_ptr<ProgressReader> reader = framework.progress();
    std::vector<ProgressEvent> events;
    // finished_started runs parallel to this vector: the same index is the same result.
    std::vector<std::pair<std::size_t, ReportedTest>> finished;  // kept to the end for a one-test process
    std::vector<Clock::time_point> finished_started;
    bool over_limit = false;
    Clock::time_point last_progress = launched;
    std::string bytes;
    bool open = true;
    while (open) {
      std::optional<Clock::time_point> deadline;
      // While a test runs, its limit counts from its start. Between tests, the limit of the first
      // remaining test bounds the silence: with a limit of 5 s and the last output 12 s after the
      // launch, the process is killed at 17 s.
      const std::size_t limited = current != none ? current : remaining_.front();
      if (const std::optional<TimeLimit>& limit = executor_.limits_[limited]) {
        deadline = (current != none ? current_started : last_progress) + limit->length;
      }
      // Without a deadline poll waits for output or the process's end for as long as it takes.
      int wait_ms = -1;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) {
          over_limit = true;
          process->kill_group();
          break;
        }
        wait_ms = static_cast<int>(std::min<long long>(left.count(), 1'000'000));
      }
      pollfd watched[2] = {{process->output(), POLLIN, 0}, {process->exit_fd(), POLLIN, 0}};
      const int ready = ::poll(watched, 2, wait_ms);
      if (ready < 0 && errno != EINTR) break;
      // Leaving the loop waits until the drained bytes have been parsed below, or results written
      // just before the exit would be lost.
      bool ended = false;
      bytes.clear();
      if (watched[0].revents != 0) open = process->read_some(bytes);
      if (open && watched[1].revents != 0) {
        // Ended: what is in the pipe now is all it wrote.
        while (readable_now(process->output()) && process->read_some(bytes)) {
        }
        ended = true;
      }
      if (!bytes.empty()) {
        events.clear();
        reader->feed(bytes, events);
        const Clock::time_point now = Clock::now();
        last_progress = now;
        for (ProgressEvent& event : events) {
          const auto at = position_of.find(event.test.name);
          // Progress for a test this job did not ask for is passed over.
          if (at == position_of.end()) continue;
          const std::size_t position = at->second;
          if (event.kind == ProgressEvent::Kind::started) {
            // A one-test process began its test at launch; beginning it again here would move the
            // start and so prolong the limit.
            if (!one_test) begin(position, now);
            continue;
          }
          // The single test's result waits for the process to end, because the report file can
          // still refine it. A batch delivers each result as it comes.
          if (one_test) {
            finished.emplace_back(position, std::move(event.test));
            finished_started.push_back(current_started);
          } else {
            executor_.deliver(position, reported(position, event.test, current_started, now));
            std::erase(remaining_, position);
          }
          // Once its result is in, a test is no longer current, so that a later crash or timeout
          // is not laid to it.
          if (current == position) {
            current = none;
            scope.reset();
          }
        }
      }
      if (ended) break;
    }
    // Taken before wait, so that the time spent reaping the process is not counted as the test's.
    const Clock::time_point end = Clock::now();
    const ChildEnding ending = process->wait();
    executor_.untrack(process->pid());
    std::string unfinished = reader->unfinished_output();
    scope.reset();

    // results and finished are matched by index, so read_report has to keep the order and must not
    // add entries. It runs after wait, when the process can no longer be writing the file.
    if (one_test && !finished.empty()) {
      std::vector<ReportedTest> results;
      for (auto& [position, result] : finished) results.push_back(std::move(result));
      if (!report.empty()) framework.read_report(read_whole(report), results);
      for (std::size_t i = 0; i < results.size(); ++i) {
        const std::size_t position = finished[i].first;
        executor_.deliver(position, reported(position, results[i], finished_started[i], end));
        std::erase(remaining_, position);
      }
    }
    // Removed whether or not it was read: the destructor's rmdir succeeds only on an empty
    // directory.
    if (!report.empty()) ::unlink(report.c_str());
    // A test was still running when the process ended, by a crash, an early exit or its limit.
    // Only this one is failed.
    if (current != none) {
      const std::size_t position = current;
      executor_.deliver(position, ended_in_test(position, ending, over_limit, std::move(unfinished),
                                                duration_of(end - current_started)));
      std::erase(remaining_, position);
      // The rest of the batch goes on in a new process.
      return;
    }
    // After a stop the remaining tests are left without results instead of being reported as
    // failures.
    if (remaining_.empty() || executor_.stopped()) return;
    // It ended between tests after finishing some (Catch2 and doctest report a crashing test
    // before the signal ends them): the rest go on in a new process.
    if (!one_test && remaining_.size() < before) return;
    // It ended before its first test: the rest cannot be run by it.
    std::string message = ending.signalled ? ended_without_result(ending)
                          : over_limit     ? "the test's process stopped writing for longer than the time limit"
                                           : "the test's process exited with status " + std::to_string(ending.code) +
                                             " without running the test";
    if (ending.signalled) message += " before the test started";
    fail_remaining(message);
  }

  ExecutablesExecutor& executor_;
  std::vector<std::size_t> remaining_;
};

// Fills entries_ and limits_ in the order of tests_, so one position serves for all of them. A
// test without a scheduled entry has no limit, and a name the catalogue does not know raises a
// failure.
ExecutablesExecutor::ExecutablesExecutor(const Catalogue& catalogue, std::vector<IndexedCase> tests,
                                         const std::vector<ScheduledTest>& scheduled, const WorkerConfig& config,
                                         ExecutablesSettings settings, std::shared_ptr<ResultChannel> results)
    : catalogue_(catalogue),
      tests_(std::move(tests)),
      config_(config),
      settings_(settings),
      results_(std::move(results)),
      started_(tests_.size()),
      held_(tests_.size()) {
  entries_.reserve(tests_.size());
  limits_.reserve(tests_.size());
  bool reports = false;
  for (std::size_t position = 0; position < tests_.size(); ++position) {
    const std::optional<Catalogue::Entry> entry = catalogue_.find(tests_[position].test.desc.name);
    if (!entry) raise_failure("no executable holds the test " + tests_[position].test.desc.name);
    entries_.push_back(*entry);
    limits_.push_back(position < scheduled.size() ? scheduled[position].limit : std::nullopt);
    reports = reports || catalogue_.executable(entry->executable).framework->writes_report();
  }
  // One directory serves all reports and is made only when some framework in use writes them. If
  // mkdtemp fails, the name stays empty, report_path gives an empty path and the tests run without
  // reports.
  if (reports) {
    const char* tmp = ::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/testrun-reports-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) report_directory_ = std::move(pattern);
  }
  if (settings_.batch > 1) plan_batches();
}

// Stopping first kills the processes the job threads wait for. The threads are moved out under the
// lock but joined without it, because on their way out they take the same mutex in untrack,
// deliver and job_done.
ExecutablesExecutor::~ExecutablesExecutor() {
  stop();
  for (;;) {
    std::vector<std::thread> threads;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (auto& [position, thread] : single_threads_) threads.push_back(std::move(thread));
      single_threads_.clear();
      for (std::thread& thread : batch_threads_) threads.push_back(std::move(thread));
      batch_threads_.clear();
    }
    if (threads.empty()) break;
    for (std::thread& thread : threads) {
      if (thread.joinable()) thread.join();
    }
  }
  if (!report_directory_.empty()) ::rmdir(report_directory_.c_str());
}

void ExecutablesExecutor::plan_batches() {
  const bool ignored_all = config_.force_ignore;
  std::size_t position = 0;
  while (position < tests_.size()) {
    // A run of tests of one executable, none twice (a repeated selection names them again).
    std::vector<std::size_t> run;
    std::unordered_set<std::string_view> names;
    const std::size_t executable = entries_[position].executable;
    for (; position < tests_.size() && entries_[position].executable == executable; ++position) {
      // Ignored tests enter no job, but they do not split a run either.
      if (ignored_all || tests_[position].test.desc.ignore) continue;
      // Leaves position on the repeated test, which opens the next run: a, b, a gives the runs {a,
      // b} and {a}. The first name of a run is always new, so the outer loop moves on each time.
      if (!names.insert(tests_[position].test.desc.name).second) break;
      run.push_back(position);
    }
    const std::size_t processes = std::max<std::size_t>(settings_.processes, 1);
    // Spreads the run over the processes, rounded up and kept between 1 and the batch size. Ten
    // tests, four processes and a batch of 5 give (10 + 3) / 4 = 3, so jobs of 3, 3, 3 and 1.
    const std::size_t share = std::clamp<std::size_t>((run.size() + processes - 1) / processes, 1, settings_.batch);
    Job job;
    std::size_t bytes = 0;
    for (const std::size_t one : run) {
      const std::size_t name_bytes = entries_[one].test->name.size() + 1;
      // A full job is closed before the next name is added. The check for an empty job lets a name
      // longer than the byte limit still have a job of its own.
      if (!job.positions.empty() && (job.positions.size() == share || bytes + name_bytes > settings_.batch_name_bytes)) {
        waiting_.push_back(std::move(job));
        job = {};
        bytes = 0;
      }
      job.positions.push_back(one);
      bytes += name_bytes;
    }
    if (!job.positions.empty()) waiting_.push_back(std::move(job));
  }
}

// The callers hold mutex_, which guards both thread tables. `first` is read before the job is
// moved into the thread.
void ExecutablesExecutor::launch(Job job) {
  const bool single = settings_.batch <= 1 || job.positions.size() == 1;
  const std::size_t first = job.positions.front();
  std::thread thread([this, job = std::move(job)] {
    run_job(job);
    job_done();
  });
  if (single && settings_.batch <= 1) {
    // Kept by position so that join can find it. An earlier thread of this position must have been
    // joined before, since assigning over a joinable std::thread terminates the program.
    single_threads_[first] = std::move(thread);
  } else {
    batch_threads_.push_back(std::move(thread));
  }
}

void ExecutablesExecutor::run_job(const Job& job) {
  JobRun(*this, job).run();
}

// Runs at the end of a job's thread. In batch mode it passes the freed slot straight to the next
// waiting job, so the number of running batches falls only when the queue is empty or the executor
// is stopped.
void ExecutablesExecutor::job_done() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (settings_.batch <= 1) return;
  --batches_running_;
  if (!stopped_ && !waiting_.empty()) {
    ++batches_running_;
    Job next = std::move(waiting_.front());
    waiting_.pop_front();
    launch(std::move(next));
  }
}

// `count` is a total, not an increase: after allow(3), allow(5) opens positions 3 and 4. A smaller
// count than before changes nothing, and one beyond the tests is cut to their number.
void ExecutablesExecutor::allow(std::size_t count) {
  count = std::min(count, tests_.size());
  const std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return;
  if (settings_.batch > 1) {
    // Batches run as soon as a process is free; their results wait for the scheduler.
    while (batches_running_ < std::max<std::size_t>(settings_.processes, 1) && !waiting_.empty()) {
      ++batches_running_;
      Job next = std::move(waiting_.front());
      waiting_.pop_front();
      launch(std::move(next));
    }
  }
  for (; allowed_ < count; ++allowed_) {
    const std::size_t position = allowed_;
    // The batch was ahead of the scheduler and finished this test already; its result may go out
    // now.
    if (std::optional<FinishedTest>& result = held_[position]) {
      results_->send(std::move(*result));
      result.reset();
    }
    // An ignored test starts no process here; allowed_ merely passes over it.
    const bool ignored = config_.force_ignore || tests_[position].test.desc.ignore;
    if (settings_.batch <= 1 && !ignored) launch(Job{{position}});
  }
}

// Comparing and storing under the lock that allow holds means that a result is either sent here or
// found in held_ by allow, so it is neither lost nor sent twice.
void ExecutablesExecutor::deliver(std::size_t position, FinishedTest finished) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (position < allowed_) {
    results_->send(std::move(finished));
  } else {
    held_[position] = std::move(finished);
  }
}

void ExecutablesExecutor::mark_started(std::size_t position, RunClock::TimePoint at) {
  const std::lock_guard<std::mutex> lock(mutex_);
  started_[position] = at;
}

// Empty for a position out of range, for a test not yet started and after rerun has cleared the
// old time.
std::optional<RunClock::TimePoint> ExecutablesExecutor::started_at(std::size_t position) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (position >= started_.size()) return std::nullopt;
  return started_[position];
}

// Takes the thread out under the lock and joins it without, because the thread needs the mutex to
// deliver its result. In batch mode the table is empty and this returns at once.
void ExecutablesExecutor::join(std::size_t position) {
  std::thread thread;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto at = single_threads_.find(position);
    if (at == single_threads_.end()) return;
    thread = std::move(at->second);
    single_threads_.erase(at);
  }
  if (thread.joinable()) thread.join();
}

// Clears the old start time under the lock before launching, so that it cannot be taken for the
// new run's. The batch branch leaves out job_done because this thread never took a slot in
// batches_running_.
bool ExecutablesExecutor::rerun(std::size_t position) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return false;
  started_[position].reset();
  if (settings_.batch <= 1) {
    launch(Job{{position}});
  } else {
    // Its own process, beside the batches: the scheduler counts it among the running.
    batch_threads_.emplace_back([this, position] { run_job(Job{{position}}); });
  }
  return true;
}

// Sets stopped_ and kills under the lock that track takes: a new process is either in running_ by
// now or its thread learns of the stop from track. Waiting jobs are dropped, and later calls do
// nothing.
void ExecutablesExecutor::stop() noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return;
  stopped_ = true;
  waiting_.clear();
  for (const pid_t pid : running_) ::kill(-pid, SIGKILL);
}

bool ExecutablesExecutor::stopped() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

bool ExecutablesExecutor::track(pid_t pid) {
  const std::lock_guard<std::mutex> lock(mutex_);
  running_.insert(pid);
  return !stopped_;
}

void ExecutablesExecutor::untrack(pid_t pid) {
  const std::lock_guard<std::mutex> lock(mutex_);
  running_.erase(pid);
}

// The counter gives each process a file of its own, 0.xml, 1.xml and so on, even when several
// threads ask at once.
std::string ExecutablesExecutor::report_path() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (report_directory_.empty()) return {};
  return report_directory_ + "/" + std::to_string(reports_made_++) + ".xml";
}

// The schedule's thread count becomes the number of processes that batches may use at the same
// time.
std::unique_ptr<Executor> make_executables_executor(const Catalogue& catalogue, std::vector<IndexedCase> tests,
                                                    const std::vector<ScheduledTest>& scheduled,
                                                    const ScheduleSettings& schedule, const WorkerConfig& config,
                                                    std::size_t batch, std::shared_ptr<ResultChannel> results) {
  ExecutablesSettings settings;
  settings.processes = schedule.threads;
  settings.batch = batch;
  return std::make_unique<ExecutablesExecutor>(catalogue, std::move(tests), scheduled, config, settings,
                                               std::move(results));
}

}  // namespace testrun
