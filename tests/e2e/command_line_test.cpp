// Bad command lines and environment settings: the exact error, status 101, nothing on stdout.
#include "e2e/expect.hpp"

namespace e2e {
namespace {

TEST(CommandLine, OptionErrorsGoToStandardError) {
  struct Case {
    Invocation inv;
    std::string err;
  };
  Invocation preview_seed = preview({"--shuffle-seed", "x"});
  const Case cases[] = {
      {app({"-h", "-h"}), "error: Option 'help' given more than once\n"},
      {app({"--colour"}), "error: Unrecognized option: 'colour'\n"},
      {app({"--test-threads", "0"}), "error: argument for --test-threads must not be 0\n"},
      {app({"--test-threads", "abc"}),
       "error: argument for --test-threads must be a number > 0 (error: invalid digit found in string)\n"},
      {app({"--format", "json"}),
       "error: The \"json\" format is only accepted on the preview compiler with -Z unstable-options\n"},
      {app({"-Z", "unstable-options"}), "error: the option `Z` is only accepted on the preview compiler\n"},
      {app({"--fail-fast", "--report-time"}),
       "error: The \"fail-fast\" flag is only accepted on the preview compiler with -Z unstable-options\n"},
      {app({"--color"}), "error: Argument to option 'color' missing\n"},
      {app({"--color", "Auto"}), "error: argument for --color must be auto, always, or never (was Auto)\n"},
      {app({"--list=1"}), "error: Option 'list' does not take an argument\n"},
      {app({"--include-ignored", "--ignored"}),
       "error: the options --include-ignored and --ignored are mutually exclusive\n"},
      {preview_seed, "error: argument for --shuffle-seed must be a number (error: invalid digit found in string)\n"},
      {app({"--logfile", "x", "--bogus"}), "error: Unrecognized option: 'bogus'\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.inv);
    EXPECT_EQ(r.exit_code, 101) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandLine, MalformedEnvironmentIsFatalOnTheMainThread) {
  struct Case {
    std::vector<std::string> args;
    std::string variable, value, message;
  };
  const std::vector<std::string> time = {"-Z", "unstable-options", "--report-time"};
  const Case cases[] = {
      {{}, "TESTRUN_THREADS", "abc", "TESTRUN_THREADS is `abc`, should be a positive integer."},
      {{}, "TESTRUN_THREADS", "0", "TESTRUN_THREADS is `0`, should be a positive integer."},
      {{"-Z", "unstable-options"}, "TESTRUN_SHUFFLE_SEED", "-1",
       "TESTRUN_SHUFFLE_SEED is `-1`, should be a number."},
      {time, "TESTRUN_TIME_UNIT", "500",
       "Duration variable TESTRUN_TIME_UNIT expected to have 2 numbers separated by comma, but got 500"},
      {time, "TESTRUN_TIME_UNIT", "500, 2000",
       "Duration value in variable TESTRUN_TIME_UNIT is expected to be a number, but got  2000"},
      {time, "TESTRUN_TIME_UNIT", "200,100",
       "Test execution warn time should be less or equal to the critical time"},
  };
  for (const Case& c : cases) {
    Invocation inv{.program = built("app_tests"), .args = c.args};
    inv.env["TESTRUN_PREVIEW"] = "";
    inv.env[c.variable] = c.value;
    const Outcome r = run(inv);
    EXPECT_EQ(r.exit_code, 101) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(matches(r.err, "\nthread 'main' ({TID}) panicked at runner/{ANY}:\n" + c.message + "\n" + NOTE))
        << r.err;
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
  const Outcome r = run(app({"--logfile", dir + "/log.txt", "--test-threads", "1"}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "warning: `--logfile` is deprecated");
}

}  // namespace
}  // namespace e2e
