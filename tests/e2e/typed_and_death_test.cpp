// Typed tests, one test per type of the list, each failure naming its type; death checks, whose
// statement ends a child process while the test goes on. The fixture program is
// tests/fixtures/typed_and_death.cpp; the notices in the golden files point at its lines.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

const std::string PROGRAM = "fixture_typed_and_death";

TEST(TypedTests, EachTypeIsATestOfItsOwnAndItsFailuresNameTheType) {
  GoldenFile golden;
  for (const Invocation& inv : {
           app({"--list", "typed::"}, PROGRAM),
           // Every type's test points at the body's name.
           preview({"--list", "--format", "json", "typed::default_is_empty"}, PROGRAM),
           app({"--test-threads", "1", "typed::"}, PROGRAM),
           app({"--test-threads", "1", "--exact", "typed::halving_undoes_doubling<unsigned char>"}, PROGRAM),
       }) {
    golden.expect(inv, run(inv));
  }
}

TEST(DeathChecks, TheChildMustEndAsAskedHavingPrintedTheText) {
  E2E_SKIP_IN_PROCESSES("all the test's process writes, printf's line too, is the test's output");
  GoldenFile golden;
  for (const Invocation& inv : {
           app({"--test-threads", "1", "death::"}, PROGRAM),
           // What the child prints is never the test's output, captured or not.
           app({"--nocapture", "--exact", "death::aborts_saying_why"}, PROGRAM),
           app({"--show-output", "--exact", "death::aborts_saying_why"}, PROGRAM),
       }) {
    golden.expect(inv, run(inv));
  }
}

// The check's verdict comes from its child's end: a process the statement leaves behind holding
// the child's output holds neither the check nor the run, on threads or in a process per test.
TEST(DeathChecks, AProcessTheStatementLeavesBehindHoldsNothingUp) {
  GoldenFile golden;
  for (const char* mode : {"thread", "process"}) {
    Invocation inv = app({"--exact", "death_leaves::a_process_behind"}, PROGRAM);
    inv.env = {{"FIXTURE_LEAVE_SECONDS", "10"}, {"TESTRUN_ISOLATE", mode}};
    Invocation bounded = inv;
    bounded.bound = std::chrono::seconds(5);
    golden.expect(inv, run(bounded));
  }
}

// Whether the process ends within a few seconds; a zombie nobody reaps has ended.
bool ends_soon(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t state = line.rfind(") ");
    if (state != std::string::npos && line.compare(state + 2, 1, "Z") == 0) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The child of a check whose statement hangs ends with the run, however the run ends: from
// outside, or by a test over its time limit. In a process per test as on threads.
TEST(DeathChecks, AHangingStatementEndsWithTheRun) {
  GoldenFile golden;
  for (const char* mode : {"thread", "process"}) {
    for (const char* ending : {"SIGTERM", "time limit"}) {
      const std::string marker = temp_dir() + "/marker";
      Invocation inv = app({"--exact", "death_hangs::statement_outlasts_the_run"}, PROGRAM);
      if (std::string(ending) == "SIGTERM") {
        inv.signals = {{.number = SIGTERM, .after_file = marker}};
      } else {
        inv.env["TESTRUN_TIMEOUT"] = "0.5";
      }
      inv.env["TESTRUN_ISOLATE"] = mode;
      Invocation in_run = inv;
      in_run.env["FIXTURE_MARKER"] = marker;
      in_run.bound = std::chrono::seconds(20);
      const Outcome r = run(in_run);
      EXPECT_FALSE(r.overran) << describe(inv);
      golden.expect(inv, r);
      const std::string noted = read_file(marker);
      ASSERT_FALSE(noted.empty()) << describe(inv);
      EXPECT_TRUE(ends_soon(static_cast<pid_t>(std::stol(noted)))) << describe(inv) << ": the statement outlived the run";
    }
  }
}

}  // namespace
}  // namespace e2e
