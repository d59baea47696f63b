// TESTRUN_BREAK_ON_FAILURE=1: a failure stops in an attached debugger, on the failing test's
// thread with the failing line in the backtrace; without a debugger the run is the same.
#include <unistd.h>

#include <cstdio>

#include "e2e/expect.hpp"
#include "e2e/golden.hpp"
#include "e2e/line_information.hpp"

namespace e2e {
namespace {

const std::string GDB = "/usr/bin/gdb";

// The program's standard output goes to `program_out`, apart from gdb's own lines (thread
// events and the like), which can land in the middle of a line of the program's.
Invocation under_gdb(bool break_on_failure, const std::string& program_out) {
  Invocation inv{.program = GDB,
                 .args = {"-q", "-nx", "-batch", "-ex",
                          "run --test-threads 1 --exact " + DASH + " > " + program_out, "-ex", "bt",
                          built("app_tests_fail_refresh")}};
  if (break_on_failure) inv.env["TESTRUN_BREAK_ON_FAILURE"] = "1";
  return inv;
}

TEST(BreakOnFailure, AFailureStopsInTheDebuggerWithTheFailingLineInTheBacktrace) {
  E2E_SKIP_IN_PROCESSES("the failing test stops in a child process that gdb does not follow");
  if (::access(GDB.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << GDB;
  const std::string dir = temp_dir();
  const std::string program_out = dir + "/stdout";
  const Outcome stopped = run(under_gdb(true, program_out));
  if (stopped.out.find("Operation not permitted") != std::string::npos) GTEST_SKIP() << "ptrace refused";
  // A build without line information names the frame only.
  const std::string frame = has_line_information("app_tests_fail_refresh")
                                ? " () at {ANY}main.cpp:6901\n{ANY}"
                                : "(){ANY}";
  EXPECT_TRUE(matches(stopped.out, "{ANY}\"tests::dashboar\" received signal SIGTRAP{ANY}"
                                   "\n#{ANY} tests::dashboard_refresh_tests_ui_refresh_all_path" +
                                       frame))
      << stopped.out;
  // The notice was written before the stop, and the run went no further.
  EXPECT_EQ(read_file(program_out), "\nrunning 1 test\ntest " + DASH + " ... ");

  const Outcome through = run(under_gdb(false, program_out));
  EXPECT_EQ(through.out.find("SIGTRAP"), std::string::npos) << through.out;
  const std::string report = read_file(program_out);
  EXPECT_TRUE(matches(report, "{ANY}\ntest result: FAILED. 0 passed; 1 failed; {ANY}")) << report;
  std::remove(program_out.c_str());
  std::remove(dir.c_str());
}

TEST(BreakOnFailure, WithoutADebuggerTheRunIsTheSame) {
  Invocation breaking = app({"--test-threads", "1"}, "app_tests_fail_refresh");
  breaking.env["TESTRUN_BREAK_ON_FAILURE"] = "1";
  GoldenFile golden;
  golden.expect(breaking, run(breaking));
}

}  // namespace
}  // namespace e2e
