// The testrun program over existing test executables: a suite built with GoogleTest whose tests
// pass, fail, skip, print, crash, abort, exit, hang and flake, and executables of this runner.
#include <signal.h>

#include <string>
#include <vector>

#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

Invocation testrun(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  Invocation inv{.program = built("testrun"), .args = std::move(args), .env = std::move(env)};
  inv.bound = std::chrono::seconds(60);
  return inv;
}

// Under the sanitizers too, a test's process ends by its own signal.
Invocation crashing(Invocation inv) {
  inv.env["ASAN_OPTIONS"] = "handle_segv=0:handle_abort=0:detect_leaks=0";
  inv.env["TSAN_OPTIONS"] = "handle_segv=0:handle_abort=0";
  return inv;
}

const std::string native = built("fixture_gtest_native");

TEST(Executables, EachGoogleTestTestGetsItsVerdictAloneInAProcessOrABatch) {
  GoldenFile golden;
  for (const char* batch : {"1", "100"}) {
    // The flaky test fails once, leaving its mark in a fresh directory each time.
    const Invocation inv = crashing(testrun({"--test-threads", "1", "--", native},
                                            {{"TESTRUN_TIMEOUT", "0.5"}, {"TESTRUN_RETRIES", "1"},
                                             {"TESTRUN_BATCH", batch}, {"FLAKE_DIR", temp_dir()}}));
    SCOPED_TRACE(batch);
    golden.expect("testrun --test-threads 1 -- fixture_gtest_native (retries, time limit)", run(inv));
  }
}

TEST(Executables, EveryFormatNamesTestsAsTheirFrameworksDo) {
  GoldenFile golden;
  const std::vector<std::string> selection = {"Plain.passes", "Plain.fails", "Plain.skips", "Plain.prints",
                                              "Ending.crashes", "Plain.DISABLED_later", "refresh_all_path"};
  for (const char* format : {"json", "junit"}) {
    std::vector<std::string> args = {"-Z", "unstable-options", "--format", format, "--test-threads", "1"};
    args.insert(args.end(), selection.begin(), selection.end());
    args.insert(args.end(), {"--", native, "app=" + built("app_tests_fail_refresh")});
    const Invocation inv = crashing(testrun(args, {{"TESTRUN_PREVIEW", "1"}}));
    const Outcome outcome = run(inv);
    golden.expect(inv, outcome);
    if (std::string(format) == "junit") {
      EXPECT_TRUE(valid_junit(outcome.out,
                              "Plain.passes:ok\nPlain.fails:failure\nPlain.skips:skipped\nPlain.prints:ok\n"
                              "Plain.DISABLED_later:skipped\nEnding.crashes:failure\n"
                              "tests.dashboard_refresh_tests_ui_refresh_all_path:failure\n"));
    } else {
      EXPECT_TRUE(valid_json_lines(outcome.out));
    }
  }
}

// A test that passed on its second attempt carries its first in the document, as CI servers
// read a flaky test.
TEST(Executables, AFlakyTestIsMarkedInTheDocument) {
  GoldenFile golden;
  const Invocation inv = testrun({"-Z", "unstable-options", "--format", "junit", "--test-threads", "1", "--exact",
                                  "fixture_gtest_native::Plain.flakes", "fixture_gtest_native::Plain.passes", "--", native},
                                 {{"TESTRUN_PREVIEW", "1"}, {"TESTRUN_RETRIES", "2"}, {"FLAKE_DIR", temp_dir()}});
  const Outcome outcome = run(inv);
  golden.expect("testrun --format junit --test-threads 1 --exact Plain.flakes Plain.passes -- fixture_gtest_native (retries)", outcome);
  EXPECT_TRUE(valid_junit(outcome.out,
                          "Plain.passes:ok\n"
                          "Plain.flakes:ok flakyFailure(assert, tests/fixtures/gtest_native.cpp:33|Failed|first run, output)\n"));
}

TEST(Executables, ListsTheTestsOfEveryExecutableAndRefusesWhatItCannotRun) {
  GoldenFile golden;
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--list", "--", native, "app=" + built("app_tests")},
           {"--list", "--exact", "app::tests::dashboard_refresh_tests_ui_refresh_all_path", "--", native,
            "app=" + built("app_tests")},
           {"--list"},
           {"--", "/bin/true"},
           {"--", "/nonexistent/a_tests"},
           {"--test-threads", "0", "--", native},
       }) {
    const Invocation inv = testrun(args);
    golden.expect(inv, run(inv));
  }
  const Invocation help = testrun({"--help"});
  const Outcome shown = run(help);
  EXPECT_EQ(status_text(shown), "exit 0");
  // The runner's own options follow the program's usage, as the runner's help gives them.
  EXPECT_NE(shown.out.find("Usage: testrun [OPTIONS] [FILTERS...] -- EXECUTABLE...\n"), std::string::npos);
  EXPECT_NE(shown.out.find("\nOptions:\n        --include-ignored \n"), std::string::npos);
}

// The build engine's settings are the run's: its shards split the executables' tests, and its
// document files them under their frameworks' names.
TEST(Executables, ShardsAndTheEngineDocumentCoverEveryTestOnce) {
  const std::string dir = temp_dir();
  std::string names;
  for (const char* shard : {"0", "1"}) {
    const std::string document = dir + "/shard" + shard + ".xml";
    const Invocation inv = testrun({"Plain.", "Numbers", "--", native},
                                   {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", shard},
                                    {"XML_OUTPUT_FILE", document}, {"FLAKE_DIR", dir}});
    const Outcome outcome = run(inv);
    EXPECT_EQ(status_text(outcome), "exit 101") << outcome.out << outcome.err;
    const ShellResult cases = shell_on(
        "/usr/bin/python3 -c 'import sys\n"
        "from junitparser import JUnitXml\n"
        "for suite in JUnitXml.fromfile(sys.argv[1]):\n"
        "  for case in suite: print(case.classname + \".\" + case.name)\n"
        "' \"$1\"",
        read_file(document));
    ASSERT_TRUE(cases.ok) << cases.out;
    names += cases.out;
  }
  const ShellResult sorted = shell_on("sort \"$1\"", names);
  EXPECT_EQ(sorted.out,
            "Plain.DISABLED_later\nPlain.fails\nPlain.flakes\nPlain.passes\nPlain.prints\nPlain.skips\n"
            "Small/Numbers.positive/0\nSmall/Numbers.positive/1\n");
}

// Interrupted in a hanging test, the run completes its report, stops the test's process and ends
// by the signal.
TEST(Executables, AnInterruptedRunEndsItsReportAndTheTestsProcess) {
  GoldenFile golden;
  const std::string dir = temp_dir();
  Invocation inv = testrun({"--test-threads", "1", "--exact", "fixture_gtest_native::Plain.passes",
                            "fixture_gtest_native::Ending.hangs", "--", native},
                           {{"FLAKE_DIR", dir}});
  inv.signals = {{SIGINT, dir + "/hanging"}};
  golden.expect("testrun --exact Plain.passes Ending.hangs -- fixture_gtest_native, interrupted", run(inv));
  // However early the signal came, the test's process did not outlive the run.
  const int test_process = std::stoi(read_file(dir + "/hanging"));
  EXPECT_TRUE(ends_within(test_process, std::chrono::seconds(2)));
}

}  // namespace
}  // namespace e2e
