#include "runner/processes/process_executor.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <latch>
#include <mutex>
#include <system_error>
#include <utility>

#include "runner/notice/failure.hpp"
#include "runner/text/write_all.hpp"

namespace testrun {

namespace {

std::string signal_name(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  std::string name = abbreviation != nullptr ? std::string("SIG") + abbreviation
                                             : "signal " + std::to_string(signal);
  return name;
}

// The runner's side of one report: the test's result.
FinishedTest finished_from(const IndexedCase& test, const Report& report, const std::optional<TimeLimit>& limit) {
  FinishedTest finished{test.index, test.test.desc, TestOutcome::ok(), std::nullopt, {}};
  OutputBytes output(report.output);
  std::optional<FinishedTest> sent;
  if (report.ended == Ended::sent_result) sent = decode_result(report.result);
  if (sent) {
    finished.outcome = std::move(sent->outcome);
    finished.exec_time = sent->exec_time;
    finished.elapsed = sent->elapsed;
    finished.failure_message = std::move(sent->failure_message);
    finished.properties = std::move(sent->properties);
    if (sent->descriptor.ignore_message) finished.descriptor.ignore_message = std::move(sent->descriptor.ignore_message);
    output.append(sent->stdout_bytes.view());
  } else {
    std::string message;
    if (report.ended == Ended::timed_out) {
      message = limit ? timed_out_message(*limit) : "timed out";
    } else if (report.ended == Ended::unknown_test) {
      message = "the process that starts the tests' processes has no test of this name";
    } else {
      message = ended_without_result(report.ending);
    }
    finished.outcome = TestOutcome::failed_with_message(std::move(message));
    finished.elapsed = report.elapsed;
    finished.over_time_limit = report.ended == Ended::timed_out;
    finished.crashed = report.ended == Ended::died;
    finished.failure_message = finished.outcome.message;
    // The note that follows starts a line of its own.
    if (!output.empty() && output.view().back() != '\n') output.append("\n");
  }
  finished.stdout_bytes = std::move(output);
  return finished;
}

// The result of a test whose launcher ended before the test's report: nothing says how the test
// went, so it fails.
FinishedTest launcher_ended(const IndexedCase& test) {
  std::string message = "the process that starts the tests' processes ended before this test finished";
  FinishedTest finished{test.index, test.test.desc, TestOutcome::failed_with_message(message), std::nullopt, {}};
  finished.failure_message = std::move(message);
  return finished;
}

}  // namespace

std::string ended_without_result(const ChildEnding& ending) {
  if (ending.signalled) {
    return "the test's process was killed by " + signal_name(ending.code) + " (" +
           ::strsignal(ending.code) + ")";
  }
  return "the test's process exited with status " + std::to_string(ending.code) +
         " before the test finished";
}

ProcessPerTest::ProcessPerTest(WorkerConfig config, std::vector<IndexedCase> tests,
                               std::shared_ptr<ResultChannel> results,
                               std::vector<std::optional<TimeLimit>> limits, std::size_t launchers,
                               std::optional<LauncherPool> forked)
    : config_(std::move(config)),
      tests_(std::move(tests)),
      results_(std::move(results)),
      limits_(std::move(limits)),
      started_(tests_.size()) {
  std::size_t runnable = 0;
  for (const IndexedCase& test : tests_) {
    if (!test.test.desc.ignore && !config_.force_ignore) ++runnable;
  }
  launchers = std::min(std::max<std::size_t>(launchers, 1), runnable);
  if (forked) {
    launchers_ = std::move(*forked);
  } else if (launchers > 0) {
    // Every launcher is forked before the first thread here exists: each is single-threaded.
    std::vector<const TestCase*> source;
    source.reserve(tests_.size());
    for (const IndexedCase& test : tests_) source.push_back(&test.test);
    launchers_ = LauncherPool(launchers, source);
  }
  launchers_.keep(std::min(launchers, launchers_.size()));
  launchers = launchers_.size();
  running_ = std::make_unique<std::optional<RunningTestScope>[]>(launchers);
  inline_readers_ = std::make_unique<std::optional<ReportReader>[]>(launchers);
  readers_.resize(launchers);
  assigned_.resize(launchers);
  ended_.resize(launchers);
  const std::string settings = encode_settings(LaunchSettings{config_});
  // A launcher that is gone has closed its reports as well: its reader fails its tests.
  for (std::size_t number = 0; number < launchers; ++number) {
    static_cast<void>(write_all(launchers_[number].commands, settings));
  }
  // A test is listed with its reader's thread: the readers have all started before the first.
  std::latch readers_known(static_cast<std::ptrdiff_t>(launchers));
  reader_threads_.resize(launchers);
  reader_refused_.resize(launchers);
  for (std::size_t number = 0; number < launchers; ++number) {
    free_.push_back(number);
    try {
      reader_threads_[number] = std::thread([this, number, &readers_known] {
        readers_[number] = static_cast<pid_t>(::gettid());
        readers_known.count_down();
        read_reports(number);
      });
    } catch (const std::system_error& refused) {
      // As on threads: a refusal for now leaves the runner's thread to read this launcher's
      // reports, one test at a time; any other refusal fails the run once a test needs it.
      reader_refused_[number] = refused.code().value();
      readers_[number] = static_cast<pid_t>(::gettid());
      readers_known.count_down();
    }
  }
  readers_known.wait();
  interrupter_.emplace();
}

ReportReader ProcessPerTest::reader_of(std::size_t number) {
  return ReportReader(launchers_[number].reports, [this, number] { launchers_.continue_if_stopped(number); });
}

bool ProcessPerTest::take_report(std::size_t number, ReportReader& reader) {
  Report report;
  if (!reader.next(report) || report.position >= tests_.size()) return false;
  FinishedTest finished = finished_from(tests_[report.position], report, limits_.at(report.position));
  {
    const std::lock_guard<std::mutex> lock(free_mutex_);
    running_[number].reset();
    assigned_[number] = 0;
    free_.push_back(number);
  }
  results_->send(std::move(finished));
  return true;
}

void ProcessPerTest::read_reports(std::size_t number) {
  ReportReader reader = reader_of(number);
  while (take_report(number, reader)) {
  }
  launcher_gone(number);
}

void ProcessPerTest::launcher_gone(std::size_t number) {
  // The launcher has ended: when the runner stopped it, or killed from outside. Nothing else
  // ends the process of the test it ran; that goes before the test is unlisted, so that an
  // interrupted run that still lists it ends it otherwise.
  if (const pid_t group = launchers_.child_group(number).load(); group > 0) ::kill(-group, SIGKILL);
  // Its test, if it had one, gets a result all the same, so that the run never waits for it.
  std::size_t lost = 0;
  {
    const std::lock_guard<std::mutex> lock(free_mutex_);
    lost = std::exchange(assigned_[number], 0);
    ended_[number] = true;
    free_.insert(free_.begin(), number);
    running_[number].reset();
  }
  if (lost != 0) results_->send(launcher_ended(tests_[lost - 1]));
}

ProcessPerTest::~ProcessPerTest() {
  stop();
  for (std::thread& reader : reader_threads_) {
    if (reader.joinable()) reader.join();
  }
  // The scopes name the launchers' child groups, which go with the launchers.
  for (std::size_t number = 0; number < launchers_.size(); ++number) running_[number].reset();
  launchers_.keep(0);
}

void ProcessPerTest::allow(std::size_t count) {
  count = std::min(count, tests_.size());
  while (!stopped_ && allowed_ < count) {
    const std::size_t position = allowed_++;
    const IndexedCase& test = tests_[position];
    if (!test.test.desc.ignore && !config_.force_ignore) start(position);
  }
}

void ProcessPerTest::start(std::size_t position) {
  std::size_t number = 0;
  bool ended = false;
  int refused = 0;
  {
    const std::lock_guard<std::mutex> lock(free_mutex_);
    // The scheduler never has more tests running than there are launchers.
    if (free_.empty()) raise_failure("no process free to run test " + tests_[position].test.desc.name);
    number = free_.back();
    refused = reader_refused_[number];
    ended = ended_[number];
    if (refused != 0 && refused != EAGAIN) {
      // Left free: the failure ends the run.
    } else if (ended) {
      free_.pop_back();
      free_.insert(free_.begin(), number);
    } else {
      free_.pop_back();
      assigned_[number] = position + 1;
      running_[number].emplace(tests_[position].test.desc, readers_[number], launchers_.child_group(number));
    }
  }
  if (refused != 0 && refused != EAGAIN) {
    raise_failure("failed to spawn thread to run test: " + std::system_category().message(refused));
  }
  started_[position] = std::chrono::steady_clock::now();
  if (ended) {
    results_->send(launcher_ended(tests_[position]));
    return;
  }
  // A launcher that is gone has closed its reports as well: its reader gives the test its result.
  const std::optional<TimeLimit>& limit = limits_.at(position);
  const std::string command =
      encode_command(position, tests_[position].test.desc, limit ? limit->length : std::chrono::milliseconds(0));
  static_cast<void>(write_all(launchers_[number].commands, command));
  if (refused == EAGAIN) {
    if (!inline_readers_[number]) inline_readers_[number].emplace(reader_of(number));
    if (!take_report(number, *inline_readers_[number])) launcher_gone(number);
  }
}

std::optional<RunClock::TimePoint> ProcessPerTest::started_at(std::size_t position) {
  if (position >= allowed_) return std::nullopt;
  return started_[position];
}

void ProcessPerTest::join(std::size_t) {}

bool ProcessPerTest::rerun(std::size_t position) {
  if (stopped_) return false;
  start(position);
  return true;
}

void ProcessPerTest::stop() noexcept {
  if (stopped_) return;
  stopped_ = true;
  launchers_.close_commands();
}

}  // namespace testrun
