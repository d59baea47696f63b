// Threads a test starts, ways a test ends its own thread, runs nested in a test, forked
// children that crash, and what a reused worker carries from one test to the next.
#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

Invocation threads(std::initializer_list<std::string> args) {
  Invocation inv = app(args, "fixture_threads");
  // Under the sanitizers, let the runner's own handler see the signal.
  inv.env["ASAN_OPTIONS"] = "handle_segv=0:detect_leaks=0";
  inv.env["TSAN_OPTIONS"] = "handle_segv=0";
  return inv;
}

Invocation threads_preview(std::initializer_list<std::string> args) {
  Invocation inv = threads(args);
  inv.args.insert(inv.args.begin(), {"-Z", "unstable-options"});
  inv.env["TESTRUN_PREVIEW"] = "1";
  return inv;
}

TEST(TestThreads, CrashOnAThreadTheTestStartedIsTheTests) {
  GoldenFile golden;
  for (const std::string test : {"started::overflow_on_started_thread", "started::crash_on_std_thread"}) {
    for (Invocation inv : {threads({"--exact"}), threads_preview({"--format", "junit", "--exact"})}) {
      inv.args.push_back(test);
      const Outcome r = run(inv);
      golden.expect(inv, r);
    }
  }
}

TEST(TestThreads, FailedCheckOnAStartedThreadFailsTheTestAtItsEnd) {
  GoldenFile golden;
  const Invocation inv = threads({"--test-threads", "1", "started::expect_fails", "thread_end::z_passes"});
  golden.expect(inv, run(inv));
}

TEST(TestThreads, ForkedChildThatCrashesLeavesTheParentsTestAlone) {
  GoldenFile golden;
  const Invocation inv = threads({"--exact", "forked::child_crashes"});
  golden.expect(inv, run(inv));
}

}  // namespace
}  // namespace e2e
