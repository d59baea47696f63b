#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "runner/capture/output_bytes.hpp"
#include "runner/capture/spare_output.hpp"
#include "runner/log_file/log_file.hpp"
#include "runner/options/run_options.hpp"
#include "runner/registry/outcome.hpp"
#include "runner/registry/property.hpp"
#include "runner/text/duration.hpp"
#include "runner/text/io_result.hpp"
#include "testrun/register.hpp"

namespace testrun {

// Position of a test in the selected list, given before any shuffling.
using RunIndex = std::size_t;

// An attempt of a test that failed and was run again, with what its result said of it.
struct FailedAttempt {
  FailedAttempt(OutputBytes output, TestOutcome outcome)
      : output(std::move(output)), outcome(std::move(outcome)) {}

  OutputBytes output;  // what it captured
  TestOutcome outcome;
  std::string failure_message;  // as FinishedTest has it
  bool over_time_limit = false;
  bool crashed = false;
  std::optional<std::chrono::steady_clock::time_point> started;  // as FinishedTest has them
  Duration elapsed{};
};

struct FinishedTest {
  FinishedTest() = default;
  // The last two are the engine document's; a result made without them has neither.
  FinishedTest(RunIndex index, TestDescriptor descriptor, TestOutcome outcome,
               std::optional<Duration> exec_time, OutputBytes stdout_bytes, Duration elapsed = {},
               std::string failure_message = {})
      : index(index),
        descriptor(std::move(descriptor)),
        outcome(std::move(outcome)),
        exec_time(exec_time),
        stdout_bytes(std::move(stdout_bytes)),
        elapsed(elapsed),
        failure_message(std::move(failure_message)) {}

  RunIndex index = 0;
  TestDescriptor descriptor;
  TestOutcome outcome;
  std::optional<Duration> exec_time;  // only when time reporting or time limits are on
  OutputBytes stdout_bytes;  // everything captured while the test ran
  Duration elapsed{};  // the entry call's time, measured whatever the options; 0 when not run
  // What the test boundary caught (the failure's message, or the error text the entry
  // returned); empty when it caught nothing.
  std::string failure_message;
  std::uint32_t attempt = 1;  // more than 1 when a failed test ran again
  // The attempts before this one, which failed, in order; stdout_bytes is this attempt's alone.
  std::vector<FailedAttempt> failed_attempts;
  bool over_time_limit = false;  // ended from outside for running over its time limit
  bool crashed = false;  // its own process ended before the test did (a crash, abort, exit)
  std::vector<TestProperty> properties;  // what the test recorded, in order
  // When this attempt started, as its executor saw it; none where that is not known.
  std::optional<std::chrono::steady_clock::time_point> started;
};

namespace event {
struct FilteredOut { std::size_t count; };
struct RunBegins { std::size_t count; std::optional<std::uint64_t> shuffle_seed; };
struct TestBegins { TestDescriptor descriptor; };
struct TestSlow { TestDescriptor descriptor; };
struct TestFinished { FinishedTest finished; };
}  // namespace event

using RunEvent = std::variant<event::FilteredOut, event::RunBegins, event::TestBegins,
                              event::TestSlow, event::TestFinished>;

// A test's result as the tally keeps it for the reports' closing sections.
struct CapturedTest {
  TestDescriptor descriptor;
  OutputBytes output;  // its last attempt's
  std::vector<FailedAttempt> failed_attempts;
  // A failure's message, for a failed_with_message outcome.
  std::optional<std::string> message;
};

// A test that failed and then passed when it ran again.
struct FlakyTest {
  std::string name;
  std::uint32_t attempt;  // the one that passed
};

struct RunTally {
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  std::size_t measured = 0;
  std::optional<Duration> run_time;
  std::map<std::string, BenchSamples> metrics;
  std::vector<CapturedTest> failures;
  std::vector<CapturedTest> successes;
  std::vector<CapturedTest> ignores;
  std::vector<CapturedTest> time_failures;
  std::vector<FlakyTest> flaky;
  bool show_output = false;
  // Where the output of a passing test goes once its result is recorded, when no writer
  // shows it later (none does without show_output); null: it is freed.
  std::shared_ptr<SpareOutput> spare_output;
};

// The counts of a listing, and its log file.
struct ListingTally {
  std::optional<LogFile> log_file;
  std::size_t test_count = 0;
  std::size_t benchmark_count = 0;
  std::size_t ignored_count = 0;
};

// What is left of a run whose process ends before run_finish (a fatal signal, terminate, exit
// or quick_exit during a test), for a writer to complete its report with. Views into memory
// that outlives the call.
struct ProcessEnding {
  // What another test that was running had captured so far.
  struct Running {
    std::string_view test_name;
    std::string_view captured;
  };

  std::string_view test_name{};  // the test whose thread ends the process; empty when none
  std::string_view reason{};     // the message of its notice, such as "fatal signal: Aborted"
  std::string_view captured{};   // the output it captured
  std::string_view notice{};     // the notice written for it, empty when none was
  // The other running tests whose output could be read; one missing here shows none.
  std::span<const Running> running{};
  // No test ended the process: a signal from outside interrupted the run, as `reason` says.
  bool interrupted = false;
  // The test was ended for running over its time limit.
  bool over_time_limit = false;
  // No process is ending: the run stops on this error of another report, as the run's error
  // line gives it.
  std::string_view error{};
};

// Every report writer. discovery_start, test_discovered and discovery_finish serve a listing;
// run_start, test_start, timeout, finished and run_finish a run. All run on the runner's thread,
// one at a time. Only process_ending may come from another thread, while the
// runner's thread is inside any of the others. Each event writes nothing unless a writer says
// otherwise; only the verdict must be given.
class ReportFormatter {
 public:
  virtual ~ReportFormatter() = default;

  virtual std::error_code discovery_start() { return {}; }
  virtual std::error_code test_discovered(const TestDescriptor& /*desc*/,
                                          std::string_view /*kind_word*/) {
    return {};
  }
  virtual std::error_code discovery_finish(const ListingTally& /*tally*/) { return {}; }
  virtual std::error_code run_start(std::size_t /*test_count*/,
                                    std::optional<std::uint64_t> /*shuffle_seed*/) {
    return {};
  }
  virtual std::error_code test_start(const TestDescriptor& /*desc*/) { return {}; }
  virtual std::error_code timeout(const TestDescriptor& /*desc*/) { return {}; }
  // One finished test, with its attempt and the attempts that failed before it; `tally` is the
  // state before this result is counted.
  virtual std::error_code finished(const FinishedTest& /*finished*/, const RunTally& /*tally*/) {
    return {};
  }
  // The run's verdict: whether tally.failed is 0.
  virtual IoResult<bool> run_finish(const RunTally& tally) = 0;
  // Timing of merged documentation tests; no writer of this runner is ever asked for it.
  virtual std::error_code merged_doctest_times(std::size_t /*total*/, Duration /*elapsed*/) {
    return {};
  }
  // The process is about to end in the middle of the run. Called at most once, on the thread
  // that ends it, perhaps inside a signal handler: allocates nothing, waits only a bounded
  // time for the runner's thread, and writes nothing after it.
  virtual void process_ending(const ProcessEnding& /*ending*/) noexcept {}
};

// The line a run or a listing that stops on an I/O error ends with, after "error: ".
std::string io_error_text(const std::error_code& error);

// Copies show_output and makes spare_output. (The --logfile file of a run is a reporter of
// its own.)
RunTally create_tally(const RunOptions& options);

// Applies one finished test to the tally's counters and lists; the lists take the output and
// the failed attempts over, except a passing test's output without show_output, which goes to
// spare_output.
void record_result(RunTally& tally, FinishedTest&& finished);
void record_result(RunTally& tally, const FinishedTest& finished);

// The writer, then the tally; an error of the writer keeps the result from the tally.
std::error_code handle_event(RunEvent&& event, RunTally& tally, ReportFormatter& writer);
std::error_code handle_event(const RunEvent& event, RunTally& tally, ReportFormatter& writer);

}  // namespace testrun
