#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runner/options/engine_protocol.hpp"
#include "runner/options/environment.hpp"
#include "runner/options/formats.hpp"
#include "runner/options/run_settings.hpp"
#include "runner/timing/exec_time.hpp"

namespace testrun {

enum class ColorMode : std::uint8_t { auto_color, always, never };
enum class IgnoredMode : std::uint8_t { also, no, only };

struct RunOptions {
  bool list = false;
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skip;
  IgnoredMode ignored_mode = IgnoredMode::no;
  bool exclude_should_panic = false;
  bool force_run_in_process = false;
  bool run_tests = true;
  bool run_benchmarks = false;
  std::optional<std::string> logfile;
  bool no_capture = false;
  bool show_output = false;
  ColorMode color = ColorMode::auto_color;
  ReportFormat format = ReportFormat::pretty;
  std::optional<std::size_t> test_threads;  // never 0
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<ExecTimeSettings> time_settings;
  bool fail_fast = false;
  EngineProtocol engine;  // its test filter is also among `filters`
  // Where each test's last time is kept, read for the shards and the start order and written
  // at the end: absolute, as the engine's paths; unset or empty gives nothing.
  std::optional<std::string> durations_file;
  // The thread-count variable, for thread_count when --test-threads is absent: its count, or
  // the fatal message of a malformed value, which is raised only then.
  std::optional<std::size_t> thread_count_variable;
  std::optional<std::string> malformed_thread_count;
  // How each test runs, its limit unless it declares its own, how many times the selection
  // runs and how many more attempts a failed test has: from the environment only.
  ExecutorKind executor = ExecutorKind::new_thread;
  std::optional<TimeLimit> time_limit;
  std::size_t repeat = 1;
  std::uint32_t retries = 0;
  bool brief = false;  // the console's line for each test only for tests that failed
  // Where the run's timeline goes, as trace events; from the environment only, absolute.
  std::optional<std::string> trace_file;
  // The most tests of one executable run in one process, when existing executables are run.
  std::size_t batch = 1;
  // The fatal message of the first of those that was malformed. The run raises it
  // (check_run_settings) when it comes to run tests; help, an option error and a listing never do.
  std::optional<std::string> malformed_run_setting;
  // For standard error before anything else, each as it is (no line end is added).
  std::vector<std::string> warnings;

  friend bool operator==(const RunOptions&, const RunOptions&) = default;
};

// Experimental options are available without the environment variable only in a build that
// says so; this runner's builds never do.
inline constexpr bool experimental_build = false;

struct OptionError {
  std::string text;  // one line, no line end
  friend bool operator==(const OptionError&, const OptionError&) = default;
};
// -h or --help: the caller writes `text` to standard output and runs nothing.
struct HelpShown {
  std::string text;
  friend bool operator==(const HelpShown&, const HelpShown&) = default;
};
using ParseResult = std::variant<RunOptions, OptionError, HelpShown>;

// `arguments` holds every process argument, the program path first (it may be empty). Writes
// nothing: the help text, the warnings and the error are in the result. A malformed shuffle
// seed or threshold setting is a fatal failure, as the checks reach it.
ParseResult parse_run_options(const std::vector<std::string>& arguments,
                              const Environment& environment);
// The same with this process's environment.
ParseResult parse_run_options(const std::vector<std::string>& arguments);

// Raises the fatal failure of a malformed setting of how tests run, if there is one.
void check_run_settings(const RunOptions& options);

// The process's settings as the rows read them from `environment`.
ProcessSettings read_process_settings(const Environment& environment);

// How many tests may run at once: --test-threads, else the thread-count variable (a malformed
// value is a fatal failure), else the processors this process may use (usable_processors).
std::size_t thread_count(const RunOptions& options);
// The same, with nothing for a malformed value.
std::optional<std::size_t> valid_thread_count(const RunOptions& options);

}  // namespace testrun
