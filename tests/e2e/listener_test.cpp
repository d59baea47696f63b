// A project's listener, registered with one line and no change to the runner, hears a run's
// events after the runner's own reports. The fixture program is tests/fixtures/listener.cpp.
#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

TEST(Listener, HearsEveryEventOfTheRunBesideTheReports) {
  E2E_SKIP_IN_PROCESSES("each attempt starts with fresh globals, so the test that counts its attempts fails them all");
  GoldenFile golden;
  Invocation retried = app({"--test-threads", "1"}, "fixture_listener");
  retried.env["TESTRUN_RETRIES"] = "1";
  for (const Invocation& inv : {app({"--test-threads", "1"}, "fixture_listener"), retried}) {
    golden.expect(inv, run(inv));
  }
}

}  // namespace
}  // namespace e2e
