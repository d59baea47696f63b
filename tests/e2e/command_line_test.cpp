// Bad command lines and environment settings: the exact error, status 101, nothing on stdout.
#include <algorithm>

#include "e2e/expect.hpp"
#include "e2e/golden.hpp"
#include "e2e/line_information.hpp"

namespace e2e {
namespace {

TEST(CommandLine, OptionErrorsGoToStandardError) {
  GoldenFile golden;
  for (const Invocation& inv : {
           app({"-h", "-h"}),
           app({"--colour"}),
           app({"--test-threads", "0"}),
           app({"--test-threads", "abc"}),
           app({"--format", "json"}),
           app({"-Z", "unstable-options"}),
           app({"--fail-fast", "--report-time"}),
           app({"--color"}),
           app({"--color", "Auto"}),
           app({"--list=1"}),
           app({"--include-ignored", "--ignored"}),
           preview({"--shuffle-seed", "x"}),
           app({"--logfile", "x", "--bogus"}),
       }) {
    golden.expect(inv, run(inv));
  }
}

TEST(CommandLine, MalformedEnvironmentIsFatalOnTheMainThread) {
  struct Case {
    std::vector<std::string> args;
    std::string variable, value;
  };
  const std::vector<std::string> time = {"-Z", "unstable-options", "--report-time"};
  const Case cases[] = {
      {{}, "TESTRUN_THREADS", "abc"},
      {{}, "TESTRUN_THREADS", "0"},
      {{"-Z", "unstable-options"}, "TESTRUN_SHUFFLE_SEED", "-1"},
      {time, "TESTRUN_TIME_UNIT", "500"},
      {time, "TESTRUN_TIME_UNIT", "500, 2000"},
      {time, "TESTRUN_TIME_UNIT", "200,100"},
  };
  GoldenFile golden;
  for (const Case& c : cases) {
    Invocation inv{.program = built("app_tests"), .args = c.args};
    inv.env["TESTRUN_PREVIEW"] = "";
    inv.env[c.variable] = c.value;
    golden.expect(inv, run(inv));
  }
  // With --test-threads given, the variable is not looked at.
  Invocation ignored = app({"--test-threads", "1"});
  ignored.env["TESTRUN_THREADS"] = "abc";
  EXPECT_EQ(run(ignored).exit_code, 0);
}

TEST(CommandLine, ShortBacktraceOfAFatalFailureShowsWhereItWasRaised) {
  // Only the runner's frames lie between the failure and main, so main alone shows, or, where
  // the optimizer made main's call to the runner a tail call, the frame that raised the failure;
  // without line information that frame is found by its address, and has no "at" line.
  Invocation inv = app({});
  inv.env["TESTRUN_THREADS"] = "x";
  inv.env["TESTRUN_BACKTRACE"] = "1";
  const Outcome r = run(inv);
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.out, "");
  const std::string head = "\nthread 'main' ({TID}) panicked at ";
  ASSERT_TRUE(matches(r.err, head + "runner/{ANY}:\n{ANY}")) << r.err;
  const std::size_t from = r.err.find(" panicked at ") + 13;
  const std::string location = r.err.substr(from, r.err.find(":\n", from) - from);  // file:line:column
  const std::string file_line = location.substr(0, location.rfind(':'));
  const std::string message = head + location + ":\nTESTRUN_THREADS is `x`, should be a positive integer.\n";
  if (!built_with_backtrace) {
    EXPECT_TRUE(matches(r.err, message + backtrace_unavailable)) << r.err;
    return;
  }
  const std::string notice = message + "stack backtrace:\n  0: ";
  if (has_line_information("app_tests")) {
    EXPECT_TRUE(matches(r.err, notice + "testrun::{ANY}\n             at {ANY}/" + file_line + "\n") ||
                matches(r.err, notice + "main\n             at {ANY}crates\\app\\src\\main.cpp:{TID}\n"))
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 6) << r.err;
  } else {
    EXPECT_TRUE(matches(r.err, notice + "testrun::thread_count(testrun::RunOptions const&)\n") ||
                matches(r.err, notice + "main\n"))
        << r.err;
  }
}

TEST(CommandLine, ArgumentThatIsNotTextIsFatal) {
  const Outcome r = run(app({"dash\xff"}));
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(matches(r.err, "\nthread 'main' ({TID}) panicked at {ANY}:\n{ANY}argument 1{ANY}")) << r.err;
}

TEST(CommandLine, LogfileWarningHasNoLineEnd) {
  const std::string dir = temp_dir();
  GoldenFile golden;
  golden.expect("app_tests --logfile DIR/log.txt --test-threads 1",
                run(app({"--logfile", dir + "/log.txt", "--test-threads", "1"})));
}

}  // namespace
}  // namespace e2e
