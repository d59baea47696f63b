// A test file written for GoogleTest, built unchanged against testrun::gtest_main: its tests are
// runner tests named Suite.Name, selected, listed and reported as such, and its checks fail with
// the message streamed after them. The fixture program is tests/fixtures/gtest_compat.cpp (with
// gtest_compat_twice.cpp); the notices in the golden files point at its lines.
#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

const std::string PROGRAM = "fixture_gtest_compat";

TEST(GoogleTestSources, RunAsTestsNamedSuiteDotName) {
  GoldenFile golden;
  for (const Invocation& inv : {
           app({"--list"}, PROGRAM),
           // The suite's set-up ran once before its first test; its tear-down after the run.
           isolated(app({"--test-threads", "1"}, PROGRAM), "thread"),
           isolated(app({"--exact", "Counter.StartsSetUp"}, PROGRAM), "thread"),
           isolated(app({"--include-ignored", "--exact", "Disabled.DISABLED_Never"}, PROGRAM), "thread"),
           // classname and name as GoogleTest's own report gives them.
           isolated(preview({"--format", "junit", "--test-threads", "1", "--include-ignored", "--exact",
                             "Passes.EveryFamily", "Skips.WithAReason", "DISABLED_Suite.Never",
                             "Stepped/Parity.HalvesBackWhenEven/n10"},
                            PROGRAM),
                    "thread"),
       }) {
    golden.expect(inv, run(inv));
  }
}

// The flags that CI scripts, CMake's gtest_discover_tests and editors pass, and their GTEST_
// environment twins; a flag with no counterpart ends the run naming it.
TEST(GoogleTestSources, TakeGoogleTestsFlags) {
  GoldenFile golden;
  Invocation from_environment = isolated(app({"--test-threads", "1"}, PROGRAM), "thread");
  from_environment.env["GTEST_FILTER"] = "Twice.*:Sizes/*.Start*";
  for (const Invocation& inv : {
           app({"--gtest_list_tests"}, PROGRAM),
           app({"--gtest_list_tests", "--gtest_filter=Failures.*:Sizes*-*.Deaths:*Fit*"}, PROGRAM),
           isolated(app({"--gtest_filter=*Parity.*n1?:Small*/0:-*n14", "--test-threads", "1"}, PROGRAM), "thread"),
           from_environment,
           isolated(app({"--gtest_also_run_disabled_tests", "--gtest_filter=Disabled.*"}, PROGRAM), "thread"),
           app({"--gtest_filter=Nothing.Here"}, PROGRAM),
           app({"--gtest_output=json:report.json"}, PROGRAM),
       }) {
    golden.expect(inv, run(inv));
  }
}

// Shuffling with GoogleTest's seed, stopping at the first failure and showing failures only, as
// the runner's own options do; flags whose value is what the runner does anyway are taken, any
// other value ends the run naming the flag.
TEST(GoogleTestSources, TakeGoogleTestsRunAndOutputFlags) {
  GoldenFile golden;
  const std::string some = "--gtest_filter=Small/*:Stepped/*";
  Invocation seeded_from_environment = isolated(app({some, "--test-threads", "1"}, PROGRAM), "thread");
  seeded_from_environment.env["GTEST_SHUFFLE"] = "1";
  seeded_from_environment.env["GTEST_RANDOM_SEED"] = "7";
  for (const Invocation& inv : {
           isolated(app({"--gtest_shuffle", "--gtest_random_seed=7", some, "--test-threads", "1"}, PROGRAM), "thread"),
           seeded_from_environment,
           // A seed without --gtest_shuffle leaves the order as it is, as in GoogleTest.
           isolated(app({"--gtest_random_seed=7", some, "--test-threads", "1"}, PROGRAM), "thread"),
           app({"--gtest_shuffle", "--gtest_random_seed=seven"}, PROGRAM),
           isolated(app({"--gtest_fail_fast", "--gtest_filter=Failures.*", "--test-threads", "1"}, PROGRAM), "thread"),
           isolated(app({"--gtest_brief=1", "--gtest_filter=Passes.*:Failures.Relations:Skips.*:Small/*", "--test-threads", "1"},
                        PROGRAM),
                    "thread"),
           isolated(app({"--gtest_recreate_environments_when_repeating=0", "--gtest_print_time=0",
                         "--gtest_catch_exceptions=1", "--gtest_throw_on_failure=0", "--gtest_stream_result_to=",
                         "--gtest_death_test_style=threadsafe", "--gtest_filter=Passes.*"},
                        PROGRAM),
                    "thread"),
           app({"--gtest_catch_exceptions=0"}, PROGRAM),
           app({"--gtest_throw_on_failure"}, PROGRAM),
           app({"--gtest_stream_result_to=localhost:9"}, PROGRAM),
           app({"--gtest_recreate_environments_when_repeating", "--gtest_repeat=2"}, PROGRAM),
           app({"--gtest_flagfile=flags.txt"}, PROGRAM),
       }) {
    golden.expect(inv, run(inv));
  }
}

// The JUnit document goes where --gtest_output=xml puts GoogleTest's, its folders made.
TEST(GoogleTestSources, WriteTheirXmlReportWhereGoogleTestWould) {
  const std::string folder = temp_dir() + "/reports/";
  const Outcome outcome = run(app({"--gtest_output=xml:" + folder, "--gtest_filter=Passes.*"}, PROGRAM));
  EXPECT_EQ(status_text(outcome), "exit 0") << outcome.out << outcome.err;
  const std::string document = read_file(folder + PROGRAM + ".xml");
  EXPECT_NE(document.find(R"(<testcase classname="Passes" name="EveryFamily" time=")"), std::string::npos) << document;
}

// RecordProperty's names and values are the test's properties in its JUnit entry, as in
// GoogleTest's document, also from a process of its own.
TEST(GoogleTestSources, RecordPropertiesInTheirJunitEntries) {
  GoldenFile golden;
  for (const char* isolation : {"thread", "process"}) {
    const Invocation inv = isolated(
        preview({"--format", "junit", "--test-threads", "1", "--exact", "Properties.Recorded", "Properties.OnAFailure"},
                PROGRAM),
        isolation);
    golden.expect(inv, run(inv));
  }
}

// Each test's own process sets up the suites of its test; their tear-down goes with that process.
TEST(GoogleTestSources, RunInEveryWayOfRunningATest) {
  GoldenFile golden;
  for (const char* isolation : {"thread", "process"}) {
    for (const char* reuse : {"0", "1"}) {
      if (std::string(isolation) == "process" && std::string(reuse) == "1") continue;
      Invocation inv =
          isolated(app({"--test-threads", "1", "Counter.", "Failures.Deaths", "Passes."}, PROGRAM), isolation);
      inv.env["TESTRUN_REUSE_THREADS"] = reuse;
      golden.expect(inv, run(inv));
    }
  }
}

}  // namespace
}  // namespace e2e
