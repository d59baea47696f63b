/*
 * Checks where the thread count comes from: the option, then TESTRUN_THREADS, then the processors
 * this process may use. Parsing only carries the variable along; thread_count judges it, so
 * malformed values fail there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/options/cpu_limit.hpp"
#include "runner/options/run_options.hpp"
#include "support/process.hpp"
#include "unit/options/test_environment.hpp"

namespace testrun {
namespace {

using test_support::environment;
using test_support::failure_of;

// The options of a plain run with the thread-count variable as given.
RunOptions with_variable(std::optional<std::string> value) {
  const ParseResult parsed =
      parse_run_options({"prog"}, environment({{"TESTRUN_THREADS", std::move(value)}}));
  return std::get<RunOptions>(parsed);
}

TEST(ThreadCount, OptionWinsAndTheVariableIsNotLookedAt) {
  // This value would be fatal if read, so getting 3 shows the option is taken first.
  RunOptions options = with_variable("garbage");
  options.test_threads = 3;
  EXPECT_EQ(thread_count(options), 3u);
}

TEST(ThreadCount, ReadsTheVariable) {
  // A plus sign and leading zeros are accepted, and `007` is decimal 7.
  for (const auto& [value, expected] :
       std::vector<std::pair<std::string, std::size_t>>{{"4", 4}, {"+4", 4}, {"007", 7}, {"1", 1}}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(thread_count(with_variable(value)), expected);
  }
}

TEST(ThreadCount, FallsBackToTheProcessorsThisProcessMayUse) {
  const std::size_t expected = usable_processors();
  // The byte 0xff is not valid UTF-8; such a value counts as unset, not as malformed.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("\xff")}) {
    EXPECT_EQ(thread_count(with_variable(value)), expected);
  }
}

TEST(ThreadCount, MalformedVariableIsFatalOnlyWhenAsked) {
  TESTRUN_SKIP_IF_FAILURE_ABORTS();
  // Spaces are not trimmed, and the last value is 2^64, one too many for 64 bits.
  for (const std::string value : {"0", "+0", "", "4 ", " 4", "abc", "-1", "+", "1.5",
                                  "18446744073709551616"}) {
    SCOPED_TRACE(value);
    // Parsing takes the value without judging it: a listing never asks.
    const RunOptions options = with_variable(value);
    EXPECT_EQ(failure_of([&] { thread_count(options); }),
              "TESTRUN_THREADS is `" + value + "`, should be a positive integer.");
  }
}

}  // namespace
}  // namespace testrun
