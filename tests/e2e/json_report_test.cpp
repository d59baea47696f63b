// The JSON event stream of runs.
#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

TEST(JsonRun, PassingRunInEitherCompletionOrder) {
  const Invocation inv = preview({"--format", "json", "--test-threads", "2"});
  const Outcome r = run(inv);
  GoldenFile golden;
  // With two threads either test can finish first, so the expectation carries one name for each
  // order.
  golden.expect(inv, r, {"optimistic first", "dashboard first"});
  EXPECT_TRUE(valid_json_lines(r.out));
}

TEST(JsonRun, Variants) {
  // One thread fixes the order of the events, so these variants need no alternative orders.
  const std::string serial = "--test-threads=1";
  GoldenFile golden;
  for (const Invocation& inv : {
           preview({"--format", "json", serial, "--shuffle-seed", "4"}),
           preview({"--format", "json", serial, "--report-time"}),
           preview({"--format", "json", "--bench", "--test-threads", "2"}),
           preview({"--format", "json", "nothing"}),
           preview({"--format", "json", serial, "--show-output"}),
           preview({"--format", "json", serial}, "app_tests_fail_refresh"),
       }) {
    const Outcome r = run(inv);
    golden.expect(inv, r);
    // The golden text only shows that the output is unchanged; this also rejects a recorded text
    // that is itself malformed.
    EXPECT_TRUE(valid_json_lines(r.out));
  }
}

TEST(JsonRun, TimeLimitFailure) {
  Invocation inv = preview({"--format", "json", "--test-threads=1", "--ensure-time", "dashboard"});
  // Both limits are zero, so however quickly the dashboard test runs it exceeds them, and no slow
  // fixture is needed.
  inv.env["TESTRUN_TIME_UNIT"] = "0,0";
  const Outcome r = run(inv);
  GoldenFile golden;
  golden.expect(inv, r);
  EXPECT_TRUE(valid_json_lines(r.out));
}

}  // namespace
}  // namespace e2e
