#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testrun {

// What an existing test executable says and takes, one adapter per framework: pure text in and
// out. Running the executables is the executables area's; an adapter never starts a process,
// reads a file or looks at the environment.
//
// An adapter must:
// - recognise its framework from what the executable prints for `probe()`, never from the
//   executable's file name (adapters are asked in the order of known_frameworks(); the first
//   that recognises the output has the executable, so a probe answer must be specific);
// - give the command that lists the executable's tests and read that listing into ListedTests,
//   each with the name the run command takes and the framework's own JUnit classname and name;
// - give the command that runs one test, or several of one executable in one process (a batch,
//   in listing order), optionally writing a report file at a path it is given;
// - read the console output of that process as it streams, telling where each test starts and
//   ends, what it printed in between and how it went, without waiting for the end of the stream:
//   the process may die in the middle of any test;
// - where it wrote a report file, refine the results from it (messages, times), which the
//   console may show less exactly;
// - say whether the output it reads holds a failure's message already.

// Arguments after the executable's path, and the environment they need.
struct FrameworkCommand {
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> set_environment{};
  // Settings of the framework's own that the run's must not reach (shards, report files).
  std::vector<std::string> unset_environment{};
};

// A test as the executable lists it.
struct ListedTest {
  std::string name;        // the framework's full name, as the run command takes it
  std::string classname;   // the framework's own JUnit classname ...
  std::string case_name;   // ... and name
  bool disabled = false;   // listed, but left out of a run unless asked for: an ignored test
  std::string disabled_reason{};  // why, where the framework says
  // Its place in the listing, from 0, for a framework whose run can take a range of places.
  std::size_t position = 0;
  friend bool operator==(const ListedTest&, const ListedTest&) = default;
};

// A listing read, or why it could not be.
struct Listing {
  std::vector<ListedTest> tests;
  std::string error;  // empty when the listing was read
};

enum class ReportedStatus { passed, failed, skipped };

// How one test went, as its executable tells it.
struct ReportedTest {
  std::string name;  // ListedTest::name
  ReportedStatus status = ReportedStatus::passed;
  std::string message{};  // why it failed or was skipped, in the framework's words; may be empty
  std::string output{};   // what the process wrote while the test ran, the framework's own lines left out
  std::optional<std::chrono::nanoseconds> time{};
  friend bool operator==(const ReportedTest&, const ReportedTest&) = default;
};

struct ProgressEvent {
  enum class Kind { started, finished };
  Kind kind = Kind::started;
  ReportedTest test;  // a start names the test alone
  friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

// Reads one process's console output as it arrives, in pieces cut anywhere.
class ProgressReader {
 public:
  virtual ~ProgressReader() = default;
  // Appends the starts and ends that `bytes` complete.
  virtual void feed(std::string_view bytes, std::vector<ProgressEvent>& events) = 0;
  // Once the stream has ended: what the test that started and never finished wrote, including
  // a last line without its line feed. Empty when no test was running.
  virtual std::string unfinished_output() = 0;
};

class Framework {
 public:
  virtual ~Framework() = default;
  virtual std::string_view name() const = 0;
  // What to ask an executable of unknown framework; adapters that share a probe share its run.
  virtual FrameworkCommand probe() const = 0;
  virtual bool recognises(std::string_view probe_output) const = 0;

  virtual FrameworkCommand list() const = 0;
  virtual Listing parse_listing(std::string_view output) const = 0;
  // The framework's own JUnit classname of `test` of the executable at `path`, for a framework
  // that names it after the executable.
  virtual std::string report_class(const ListedTest& test, std::string_view /*path*/) const {
    return test.classname;
  }

  // Runs `tests`, of one executable, in one process. `run_disabled` when a disabled test is
  // among them; `report_path`, when not empty, is where the process may write its report file.
  virtual FrameworkCommand run(std::span<const ListedTest* const> tests, bool run_disabled,
                               const std::string& report_path) const = 0;
  virtual std::unique_ptr<ProgressReader> progress() const = 0;
  // Whether run() writes a report file at the path it is given.
  virtual bool writes_report() const { return false; }
  // Whether a failed test's output already shows its failure messages (the runner then shows
  // the output alone); otherwise the runner shows the message after the output.
  virtual bool output_shows_failures() const { return false; }
  // Refines `results` (by name) from the report file's text; a test the report does not hold
  // keeps what the console said.
  virtual void read_report(std::string_view /*report*/, std::vector<ReportedTest>& /*results*/) const {}
};

// Every adapter, in the order executables are asked.
std::span<const Framework* const> known_frameworks();

}  // namespace testrun
