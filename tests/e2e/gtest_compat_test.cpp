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
           isolated(preview({"--format", "junit", "--include-ignored", "--exact", "Passes.EveryFamily",
                             "Skips.WithAReason", "DISABLED_Suite.Never", "Stepped/Parity.HalvesBackWhenEven/n10"},
                            PROGRAM),
                    "thread"),
       }) {
    golden.expect(inv, run(inv));
  }
}

// Each test's own process sets up the suites of its test; their tear-down goes with that process.
TEST(GoogleTestSources, RunInEveryWayOfRunningATest) {
  GoldenFile golden;
  for (const char* isolation : {"thread", "process"}) {
    for (const char* reuse : {"0", "1"}) {
      if (std::string(isolation) == "process" && std::string(reuse) == "1") continue;
      Invocation inv = isolated(app({"--test-threads", "1", "Counter.", "Failures.Deaths", "Passes."}, PROGRAM),
                                isolation);
      inv.env["TESTRUN_REUSE_THREADS"] = reuse;
      golden.expect(inv, run(inv));
    }
  }
}

}  // namespace
}  // namespace e2e
