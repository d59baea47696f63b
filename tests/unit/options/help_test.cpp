#include "runner/options/help.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace testrun {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The index of `line` in `lines`; fails the test when it is missing.
std::size_t find_line(const std::vector<std::string>& lines, const std::string& line) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == line) return i;
  }
  ADD_FAILURE() << "missing line: \"" << line << "\"";
  return lines.size();
}

const std::string indent(24, ' ');

TEST(HelpText, WholeText) {
  const std::string expected = R"help(
Usage: ./app_tests [OPTIONS] [FILTERS...]

Options:
        --include-ignored 
                        Run ignored and not ignored tests
        --ignored       Run only ignored tests
        --force-run-in-process 
                        Forces tests to run in-process when
                        TESTRUN_FAILURE_ABORTS=ON
        --exclude-should-panic 
                        Excludes tests marked as testrun::should_panic
        --test          Run tests and not benchmarks
        --bench         Run benchmarks instead of tests
        --list          List all tests and benchmarks
        --fail-fast     Don't start new tests after the first failure
    -h, --help          Display this message
        --logfile PATH  Write logs to the specified file (deprecated)
        --no-capture    don't capture stdout/stderr of each task, allow
                        printing directly
        --test-threads n_threads
                        Number of threads used for running tests in parallel
        --skip FILTER   Skip tests whose names contain FILTER (this flag can
                        be used multiple times)
    -q, --quiet         Display one character per test instead of one line.
                        Alias to --format=terse
        --exact         Exactly match filters rather than by substring
        --color auto|always|never
                        Configure coloring of output:
                        auto = colorize if stdout is a tty and tests are run
                        on serially (default);
                        always = always colorize output;
                        never = never colorize output;
        --format pretty|terse|json|junit
                        Configure formatting of output:
                        pretty = Print verbose output;
                        terse = Display one character per test;
                        json = Output a json document;
                        junit = Output a JUnit document
        --show-output   Show captured stdout of successful tests
    -Z unstable-options Enable preview-only flags:
                        unstable-options = Allow use of experimental features
        --report-time   Show execution time of each test.
                        Threshold values for colorized output can be
                        configured via
                        `TESTRUN_TIME_UNIT`, `TESTRUN_TIME_INTEGRATION` and
                        `TESTRUN_TIME_DOCTEST` environment variables.
                        Expected format of environment variable is
                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.
                        Durations must be specified in milliseconds, e.g.
                        `500,2000` means that the warn time
                        is 0.5 seconds, and the critical time is 2 seconds.
                        Not available for --format=terse
        --ensure-time   Treat excess of the test execution time limit as
                        error.
                        Threshold values for this option can be configured via
                        `TESTRUN_TIME_UNIT`, `TESTRUN_TIME_INTEGRATION` and
                        `TESTRUN_TIME_DOCTEST` environment variables.
                        Expected format of environment variable is
                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.
                        `CRITICAL_TIME` here means the limit that should not
                        be exceeded by test.
        --shuffle       Run tests in random order
        --shuffle-seed SEED
                        Run tests in random order; seed the random number
                        generator with SEED


The FILTER string is tested against the name of all tests, and only those
tests whose names contain the filter are run. Multiple filter strings may
be passed, which will run all tests matching any of the filters.

By default, all tests are run in parallel. This can be altered with the
--test-threads flag when running tests (set it to 1).

By default, the tests are run in alphabetical order. Use --shuffle to run
the tests in random order. Pass the generated "shuffle seed" to
--shuffle-seed to run the tests in the same order again. Note that
--shuffle and --shuffle-seed do not affect whether the tests are run in
parallel.

All tests have their standard output and standard error captured by default.
This can be overridden with the --no-capture flag to a value other than "0".
Logging is not captured by default.

Test Attributes:

    `TESTRUN_TEST(name)`    - Makes the function a test to be run. The function
                              takes no arguments.
    `TESTRUN_BENCH(name)`   - Makes the function a benchmark to be run. The
                              function takes one argument, the benchmark timer
                              `testrun::Bencher&`.
    `testrun::should_panic` - The test passes only if its code raises a failure,
                              by a failed assertion or an explicit
                              `testrun::raise_failure`. A message may be given
                              that the failure text must contain:
                              `TESTRUN_TEST(name, testrun::should_panic("expected text"))`
    `testrun::ignore`       - The test is skipped in normal runs; "--ignored" or
                              "--include-ignored" runs it.
)help";
  // The raw string starts with a line feed for readability.
  EXPECT_EQ(help_text("./app_tests"), expected.substr(1));
}

TEST(HelpText, UsageLineNamesTheProgram) {
  EXPECT_EQ(lines_of(help_text("..."))[0], "Usage: ... [OPTIONS] [FILTERS...]");
  EXPECT_EQ(lines_of(help_text("C:\\bin\\app_tests.exe"))[0],
            "Usage: C:\\bin\\app_tests.exe [OPTIONS] [FILTERS...]");
}

TEST(HelpText, OptionBlocksUseTheDescriptionColumn) {
  const std::vector<std::string> lines = lines_of(help_text("prog"));
  find_line(lines, "        --ignored       Run only ignored tests");
  find_line(lines, "    -h, --help          Display this message");
  find_line(lines, "        --logfile PATH  Write logs to the specified file (deprecated)");

  // Wide entries end their first line with the space after the name or hint's end.
  std::size_t at = find_line(lines, "        --include-ignored ");
  ASSERT_LT(at + 1, lines.size());
  EXPECT_EQ(lines[at + 1], indent + "Run ignored and not ignored tests");

  at = find_line(lines, "        --test-threads n_threads");
  ASSERT_LT(at + 1, lines.size());
  EXPECT_EQ(lines[at + 1], indent + "Number of threads used for running tests in parallel");

  // 23 characters wide: one space before the description.
  at = find_line(lines, "    -Z unstable-options Enable preview-only flags:");
  ASSERT_LT(at + 1, lines.size());
  EXPECT_EQ(lines[at + 1], indent + "unstable-options = Allow use of experimental features");

  at = find_line(lines, "        --color auto|always|never");
  ASSERT_LT(at + 5, lines.size());
  const std::vector<std::string> color(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                       lines.begin() + static_cast<std::ptrdiff_t>(at) + 6);
  EXPECT_EQ(color, (std::vector<std::string>{
                       indent + "Configure coloring of output:",
                       indent + "auto = colorize if stdout is a tty and tests are run",
                       indent + "on serially (default);",
                       indent + "always = always colorize output;",
                       indent + "never = never colorize output;",
                   }));
}

TEST(HelpText, OptionListHasNoBlankLinesAndNoHiddenEntry) {
  const std::string text = help_text("prog");
  const std::vector<std::string> lines = lines_of(text);
  const std::size_t first = find_line(lines, "Options:") + 1;
  const std::size_t notes =
      find_line(lines, "The FILTER string is tested against the name of all tests, and only those");
  ASSERT_LT(first + 2, notes);
  EXPECT_EQ(lines[notes - 1], "");
  EXPECT_EQ(lines[notes - 2], "");
  for (std::size_t i = first; i < notes - 2; ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_FALSE(lines[i].empty());
    // Continuation pieces fit in 54 characters.
    if (lines[i].rfind(indent, 0) == 0) {
      EXPECT_LE(lines[i].size() - indent.size(), 54u);
    }
  }
  EXPECT_EQ(text.find("--nocapture"), std::string::npos);
  EXPECT_EQ(text.find("Deprecated, use"), std::string::npos);
}

TEST(HelpText, EndsWithTheAttributeEntries) {
  const std::string text = help_text("prog");
  const std::vector<std::string> lines = lines_of(text);
  const std::size_t at = find_line(lines, "Test Attributes:");
  ASSERT_LT(at + 2, lines.size());
  EXPECT_EQ(lines[at + 1], "");
  EXPECT_EQ(lines[at + 2].rfind("    `TESTRUN_TEST(name)`    - ", 0), 0u);
  find_line(lines, "                              takes no arguments.");
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text[text.size() - 2], '\n');
}

TEST(ReflowDescription, PacksWordsIntoPiecesOfAtMost54) {
  const std::string word54(54, 'w');
  const std::string word60(60, 'l');
  const std::string fifty(50, 'f');  // "fifty abc" is 54, "fifty abcd" is 55
  struct Case {
    std::string description;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" \n\t \n", {}},
      {"one", {"one"}},
      {"  a \t b  ", {"a b"}},
      {"line one\n\n  line   two  \n", {"line one", "line two"}},
      {fifty + " abc", {fifty + " abc"}},
      {fifty + " abcd", {fifty, "abcd"}},
      {word54, {word54}},
      {"short " + word60 + " tail", {"short", word60, "tail"}},
      {word60 + "\n" + word60, {word60, word60}},
      // Source lines never share a piece.
      {"a\nb", {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(reflow_description(c.description), c.pieces);
  }
}

}  // namespace
}  // namespace testrun
