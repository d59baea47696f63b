/*
 * Checks three steps in running a test executable: splitting a command line argument into path and
 * name, building the environment the child gets, and running a program to its end under a time
 * limit. The environment test sets variables in this process and looks at the list built from
 * them, while the last test starts real processes through /bin/sh.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runner/executables/catalogue.hpp"
#include "runner/executables/child.hpp"
#include "support/process.hpp"

namespace {

using testrun::ExecutableSpec;

TEST(ExecutableSpec, NamesTestsByTheFileNameOrTheNameGiven) {
  // Each expected pair is the path, then the name: "core=build/tests/unit" gives build/tests/unit
  // and core, while an argument that names nothing takes what follows its last slash.
  const std::pair<std::string, ExecutableSpec> cases[] = {
      {"./build/core_tests", {"./build/core_tests", "core_tests"}},
      {"core_tests", {"core_tests", "core_tests"}},
      {"core=build/tests/unit", {"build/tests/unit", "core"}},
      // An equals sign after a directory is part of the path; one at the start names nothing.
      {"build/a=b/tests", {"build/a=b/tests", "tests"}},
      {"=tests", {"=tests", "=tests"}},
  };
  for (const auto& [argument, expected] : cases) EXPECT_EQ(testrun::executable_spec(argument), expected) << argument;
}

bool holds(const std::vector<std::string>& environment, const std::string& entry) {
  return std::find(environment.begin(), environment.end(), entry) != environment.end();
}

// The equals sign ends the name, so TEST_SHARD_INDEX does not match a longer variable that merely
// begins with it.
bool names(const std::vector<std::string>& environment, const std::string& name) {
  return std::any_of(environment.begin(), environment.end(),
                     [&](const std::string& entry) { return entry.starts_with(name + "="); });
}

// The run's documents and shards are the run's; the executable gets the rest, with its command's
// own changes.
TEST(ChildEnvironment, KeepsTheRunsEngineSettingsAndTheCommandsUnsetsAway) {
  const testrun::test_support::ScopedEnv env({{"XML_OUTPUT_FILE", "/tmp/run.xml"},
                                              {"TEST_TOTAL_SHARDS", "4"},
                                              {"TEST_SHARD_INDEX", "1"},
                                              {"TESTBRIDGE_TEST_ONLY", "Parser"},
                                              {"TEST_PREMATURE_EXIT_FILE", "/tmp/premature"},
                                              {"GTEST_FILTER", "*"},
                                              {"TESTRUN_PREVIEW", "0"},
                                              {"KEPT_FOR_THE_TEST", "yes"}});
  // The command sets TESTRUN_PREVIEW and unsets GTEST_FILTER; the other variables expected to be
  // gone are dropped without its asking.
  const testrun::FrameworkCommand command{{}, {{"TESTRUN_PREVIEW", "1"}}, {"GTEST_FILTER"}};
  const std::vector<std::string> environment = testrun::child_environment(command);
  for (const char* gone : {"XML_OUTPUT_FILE", "TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", "TESTBRIDGE_TEST_ONLY",
                           "TEST_PREMATURE_EXIT_FILE", "GTEST_FILTER"}) {
    EXPECT_FALSE(names(environment, gone)) << gone;
  }
  EXPECT_TRUE(holds(environment, "KEPT_FOR_THE_TEST=yes"));
  EXPECT_TRUE(holds(environment, "TESTRUN_PREVIEW=1"));
  // The inherited value has to be gone too, since the check for the new one would also pass with
  // both entries in the list.
  EXPECT_FALSE(holds(environment, "TESTRUN_PREVIEW=0"));
}

TEST(RunToEnd, TakesAllTheOutputAndHowTheProcessEnded) {
  // Both streams end up in one output, in the order the shell wrote them.
  const testrun::CapturedRun printed =
      testrun::run_to_end("/bin/sh", {{"-c", "echo out; echo err >&2; exit 3"}}, std::chrono::seconds(10));
  EXPECT_EQ(printed.output, "out\nerr\n");
  EXPECT_FALSE(printed.ending.signalled);
  EXPECT_EQ(printed.ending.code, 3);
  // A process that outlives the limit is killed with all it started.
  const testrun::CapturedRun stuck =
      testrun::run_to_end("/bin/sh", {{"-c", "sleep 30 & wait"}}, std::chrono::milliseconds(100));
  // The shell waits for a background sleep of 30 seconds, so the limit of 100 milliseconds passes
  // first and the process ends by a signal.
  EXPECT_TRUE(stuck.timed_out);
  EXPECT_TRUE(stuck.ending.signalled);
  // A program that cannot be started is told apart from one that ran and failed: started is false
  // and start_error holds the errno value.
  const testrun::CapturedRun missing = testrun::run_to_end("/nonexistent/tests", {{}}, std::chrono::seconds(1));
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.start_error, ENOENT);
}

}  // namespace
