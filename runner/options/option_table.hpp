#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runner/options/formats.hpp"

namespace testrun {

// The table's entries; each row names its own, so the order of the rows is free.
enum class Opt : std::size_t {
  // The values also serve as array indexes in the parser, so they must run from 0 without gaps;
  // give no enumerator an explicit value.
  include_ignored,
  ignored,
  force_run_in_process,
  exclude_should_panic,
  test,
  bench,
  list,
  fail_fast,
  help,
  logfile,
  no_capture,
  test_threads,
  skip,
  quiet,
  exact,
  color,
  format,
  show_output,
  unstable,
  report_time,
  ensure_time,
  shuffle,
  shuffle_seed,
  nocapture,
  // Must stay last: its value is the number of entries before it.
  count_
};

// One command-line option: its spellings, whether it takes a value, and its help description
// (source lines separated by '\n'; the help layout re-flows them). What it sets, and how, is
// the row of setting_table.cpp that names it.
struct OptionSpec {
  Opt id;
  char letter = '\0';          // '\0': no short spelling
  std::string_view long_name;  // empty: no long spelling
  // Also decides parsing: through takes_value, a non-empty hint makes the parser demand a value.
  std::string_view hint;       // empty: a flag; otherwise the value's hint in the help
  std::string_view description;
  // Affects the help only; a hidden option is still found and accepted by the lookups below.
  bool hidden = false;

  constexpr bool takes_value() const { return !hint.empty(); }
  // The name used in messages about the entry as a whole.
  std::string display_name() const {
    // The unstable row has no long name, so messages call it "Z".
    return long_name.empty() ? std::string(1, letter) : std::string(long_name);
  }
};

// Sizes the table, so a surplus row does not compile. A missing row leaves a value-initialized
// entry at the end, whose id is 0, the same as include_ignored; each_option_once then sees that id
// twice.
inline constexpr std::size_t option_count = static_cast<std::size_t>(Opt::count_);

// In the order of the help and of the repetition check; the hidden entry last.
inline constexpr std::array<OptionSpec, option_count> option_table{{
    {Opt::include_ignored, '\0', "include-ignored", "", "Run ignored and not ignored tests"},
    {Opt::ignored, '\0', "ignored", "", "Run only ignored tests"},
    {Opt::force_run_in_process, '\0', "force-run-in-process", "",
     "Forces tests to run in-process when TESTRUN_FAILURE_ABORTS=ON"},
    {Opt::exclude_should_panic, '\0', "exclude-should-panic", "",
     "Excludes tests marked as testrun::should_panic"},
    {Opt::test, '\0', "test", "", "Run tests and not benchmarks"},
    {Opt::bench, '\0', "bench", "", "Run benchmarks instead of tests"},
    {Opt::list, '\0', "list", "", "List all tests and benchmarks"},
    {Opt::fail_fast, '\0', "fail-fast", "", "Don't start new tests after the first failure"},
    {Opt::help, 'h', "help", "", "Display this message"},
    {Opt::logfile, '\0', "logfile", "PATH", "Write logs to the specified file (deprecated)"},
    {Opt::no_capture, '\0', "no-capture", "",
     "don't capture stdout/stderr of each task, allow printing directly"},
    {Opt::test_threads, '\0', "test-threads", "n_threads",
     "Number of threads used for running tests in parallel"},
    {Opt::skip, '\0', "skip", "FILTER",
     "Skip tests whose names contain FILTER (this flag can be used multiple times)"},
    {Opt::quiet, 'q', "quiet", "",
     "Display one character per test instead of one line. Alias to --format=terse"},
    {Opt::exact, '\0', "exact", "", "Exactly match filters rather than by substring"},
    {Opt::color, '\0', "color", "auto|always|never",
     "Configure coloring of output:\n"
     "auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
     "always = always colorize output;\n"
     "never  = never colorize output;"},
    {Opt::format, '\0', "format", format_hint, format_description},
    {Opt::show_output, '\0', "show-output", "", "Show captured stdout of successful tests"},
    {Opt::unstable, 'Z', "", "unstable-options",
     "Enable preview-only flags:\n"
     "unstable-options = Allow use of experimental features"},
    {Opt::report_time, '\0', "report-time", "",
     "Show execution time of each test.\n"
     "\n"
     "Threshold values for colorized output can be configured via\n"
     "`TESTRUN_TIME_UNIT`, `TESTRUN_TIME_INTEGRATION` and\n"
     "`TESTRUN_TIME_DOCTEST` environment variables.\n"
     "\n"
     "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "Durations must be specified in milliseconds, e.g. `500,2000` means that the warn time\n"
     "is 0.5 seconds, and the critical time is 2 seconds.\n"
     "\n"
     "Not available for --format=terse"},
    {Opt::ensure_time, '\0', "ensure-time", "",
     "Treat excess of the test execution time limit as error.\n"
     "\n"
     "Threshold values for this option can be configured via\n"
     "`TESTRUN_TIME_UNIT`, `TESTRUN_TIME_INTEGRATION` and\n"
     "`TESTRUN_TIME_DOCTEST` environment variables.\n"
     "\n"
     "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "\n"
     "`CRITICAL_TIME` here means the limit that should not be exceeded by test."},
    {Opt::shuffle, '\0', "shuffle", "", "Run tests in random order"},
    {Opt::shuffle_seed, '\0', "shuffle-seed", "SEED",
     "Run tests in random order; seed the random number generator with SEED"},
    {Opt::nocapture, '\0', "nocapture", "", "Deprecated, use `--no-capture`", true},
}};

// The pointer refers to the static table and stays valid for the whole program. It is null just
// for a value without a row, such as count_.
constexpr const OptionSpec* find_option(Opt which) {
  for (const OptionSpec& spec : option_table) {
    if (spec.id == which) return &spec;
  }
  return nullptr;
}

constexpr bool each_option_once() {
  for (std::size_t i = 0; i < option_count; ++i) {
    std::size_t rows = 0;
    // Counts rows instead of stopping at the first match, so that duplicates are caught as well as
    // gaps.
    for (const OptionSpec& spec : option_table) rows += spec.id == static_cast<Opt>(i) ? 1 : 0;
    if (rows != 1) return false;
  }
  return true;
}
static_assert(each_option_once(), "every Opt needs exactly one row in option_table");

// `which` must be a real entry: count_ would dereference a null pointer.
constexpr const OptionSpec& option(Opt which) { return *find_option(which); }

// The entry spelled `-letter`, or `--name`; nothing when the table has none.
constexpr std::optional<Opt> find_short_option(char letter) {
  for (const OptionSpec& spec : option_table) {
    // Rows without a short spelling hold '\0', so without the first test a NUL letter would match
    // the first such row, include_ignored.
    if (letter != '\0' && spec.letter == letter) return spec.id;
  }
  return std::nullopt;
}
constexpr std::optional<Opt> find_long_option(std::string_view name) {
  for (const OptionSpec& spec : option_table) {
    // The unstable row's long name is empty, so without the first test an argument such as `--=x`,
    // whose name part is empty, would be taken for -Z.
    if (!name.empty() && spec.long_name == name) return spec.id;
  }
  return std::nullopt;
}

}  // namespace testrun
