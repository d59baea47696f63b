#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runner/options/run_options.hpp"
#include "support/process.hpp"

namespace testrun {
namespace {

using test_support::failure_of;
using test_support::ScopedEnv;

TEST(ThreadCount, OptionWinsAndTheVariableIsNotLookedAt) {
  ScopedEnv env("TESTRUN_THREADS", "garbage");
  RunOptions options;
  options.test_threads = 3;
  EXPECT_EQ(thread_count(options), 3u);
}

TEST(ThreadCount, ReadsTheVariable) {
  for (const auto& [value, expected] :
       std::vector<std::pair<std::string, std::size_t>>{{"4", 4}, {"+4", 4}, {"007", 7}, {"1", 1}}) {
    SCOPED_TRACE(value);
    ScopedEnv env("TESTRUN_THREADS", value);
    EXPECT_EQ(thread_count(RunOptions{}), expected);
  }
}

TEST(ThreadCount, FallsBackToTheProcessorCount) {
  const unsigned processors = std::thread::hardware_concurrency();
  const std::size_t expected = processors != 0 ? processors : 1;
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("\xff")}) {
    ScopedEnv env("TESTRUN_THREADS", value);
    EXPECT_EQ(thread_count(RunOptions{}), expected);
  }
}

TEST(ThreadCount, MalformedVariableIsFatal) {
  TESTRUN_SKIP_IF_FAILURE_ABORTS();
  for (const std::string value : {"0", "+0", "", "4 ", " 4", "abc", "-1", "+", "1.5",
                                  "18446744073709551616"}) {
    SCOPED_TRACE(value);
    ScopedEnv env("TESTRUN_THREADS", value);
    EXPECT_EQ(failure_of([] { thread_count(RunOptions{}); }),
              "TESTRUN_THREADS is `" + value + "`, should be a positive integer.");
  }
}

}  // namespace
}  // namespace testrun
