// The JUnit document of runs.
#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

const std::string OPT_CASE = "optimistic_update_tests.optimistic_update_helpers_exist_and_compile";
const std::string DASH_CASE = "tests.dashboard_refresh_tests_ui_refresh_all_path";

TEST(JunitRun, Documents) {
  Invocation time_limit = preview({"--format", "junit", "--test-threads", "1", "--ensure-time"});
  time_limit.env["TESTRUN_TIME_UNIT"] = "0,0";
  // Each run with the cases a JUnit reader finds in its document.
  const std::pair<Invocation, std::string> cases[] = {
      {preview({"--format", "junit", "--test-threads", "1"}), OPT_CASE + ":ok\n" + DASH_CASE + ":ok\n"},
      {preview({"--format", "junit", "--test-threads", "1"}, "app_tests_fail_refresh"),
       OPT_CASE + ":ok\n" + DASH_CASE + ":failure\n"},
      {preview({"--format", "junit", "--bench"}), ""},
      {preview({"--format", "junit", "nothing"}), ""},
      {preview({"--format", "junit", "--test-threads", "1", "--report-time"}), OPT_CASE + ":ok\n" + DASH_CASE + ":ok\n"},
      {time_limit, OPT_CASE + ":failure\n" + DASH_CASE + ":failure\n"},
  };
  GoldenFile golden;
  for (const auto& [inv, readable_cases] : cases) {
    const Outcome r = run(inv);
    golden.expect(inv, r);
    EXPECT_TRUE(valid_junit(r.out, readable_cases));
  }
}

// Fail-fast stops the run with one test still running and one never begun: the totals count
// the entries the document holds.
TEST(JunitRun, StoppedRunCountsWhatItReports) {
  const Invocation inv = preview({"--format", "junit", "--fail-fast", "--test-threads", "2"}, "fixture_stopped");
  GoldenFile golden;
  const Outcome r = run(inv);
  golden.expect(inv, r);
  EXPECT_TRUE(valid_junit(r.out, "stopped.a_passes:ok\nstopped.c_fails:failure\n"));
}

TEST(JunitRun, PassingRunInEitherCompletionOrder) {
  const Invocation inv = preview({"--format", "junit"});
  GoldenFile golden;
  golden.expect(inv, run(inv), {"optimistic first", "dashboard first"});
}

}  // namespace
}  // namespace e2e
