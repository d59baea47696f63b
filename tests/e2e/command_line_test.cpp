// Bad command lines and environment settings: the exact error, status 101, nothing on stdout.
#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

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
