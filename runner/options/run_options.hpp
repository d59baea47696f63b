#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runner/options/engine_protocol.hpp"
#include "runner/timing/exec_time.hpp"

namespace testrun {

enum class ReportFormat : std::uint8_t { pretty, terse, json, junit };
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

  friend bool operator==(const RunOptions&, const RunOptions&) = default;
};

// Experimental options are available without the environment variable only in a build that
// says so; this runner's builds never do.
inline constexpr bool experimental_build = false;

struct OptionError {
  std::string text;  // one line, no line end
  friend bool operator==(const OptionError&, const OptionError&) = default;
};
struct HelpShown {
  friend bool operator==(const HelpShown&, const HelpShown&) = default;
};
using ParseResult = std::variant<RunOptions, OptionError, HelpShown>;

// `arguments` holds every process argument, the program path first (it may be empty).
ParseResult parse_run_options(const std::vector<std::string>& arguments);

// How many tests may run at once: --test-threads, else the thread-count variable (a malformed
// value is a fatal failure), else the logical processor count, else 1.
std::size_t thread_count(const RunOptions& options);

}  // namespace testrun
