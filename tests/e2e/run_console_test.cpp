// Whole outputs of runs with the console reports.
#include "e2e/expect.hpp"

namespace e2e {
namespace {

std::string summary(const std::string& verdict, int passed, int failed, int ignored, int filtered) {
  return "\ntest result: " + verdict + ". " + std::to_string(passed) + " passed; " +
         std::to_string(failed) + " failed; " + std::to_string(ignored) +
         " ignored; 0 measured; " + std::to_string(filtered) +
         " filtered out; finished in {TIME}s\n\n";
}

const std::string PASS_SUMMARY = summary("ok", 2, 0, 0, 0);
const std::string FAIL_SUMMARY = summary("FAILED", 1, 1, 0, 0);

std::string failures_section(const std::string& notice) {
  return "\nfailures:\n\n---- " + DASH + " stdout ----\n" + notice + "\n\nfailures:\n    " + DASH + "\n";
}

TEST(ConsoleRun, PrettyPassingRunInEitherOrder) {
  for (const auto& inv : {app({}), app({"--test-threads", "4"})}) {
    const Outcome r = run(inv);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(matches_one_of(
        r.out, {"\nrunning 2 tests\ntest " + OPT + " ... ok\ntest " + DASH + " ... ok\n" + PASS_SUMMARY,
                "\nrunning 2 tests\ntest " + DASH + " ... ok\ntest " + OPT + " ... ok\n" + PASS_SUMMARY}));
  }
}

TEST(ConsoleRun, OneThreadRunsInRegisteredOrder) {
  Invocation by_variable = app({});
  by_variable.env["TESTRUN_THREADS"] = "1";
  for (const auto& inv : {app({"--test-threads", "1"}), by_variable}) {
    const Outcome r = run(inv);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(matches(r.out, "\nrunning 2 tests\ntest " + OPT + " ... ok\ntest " + DASH + " ... ok\n" +
                                   PASS_SUMMARY))
        << r.out;
  }
}

TEST(ConsoleRun, SelectionsAndModes) {
  struct Case {
    Invocation inv;
    std::string out;
  };
  const Case cases[] = {
      {app({"nothing-matches"}), "\nrunning 0 tests\n" + summary("ok", 0, 0, 0, 2)},
      {app({"dashboard"}), "\nrunning 1 test\ntest " + DASH + " ... ok\n" + summary("ok", 1, 0, 0, 1)},
      {app({"--bench"}), "\nrunning 2 tests\ntest " + OPT + " ... ignored\ntest " + DASH +
                             " ... ignored\n" + summary("ok", 0, 0, 2, 0)},
      {app({"--show-output", "--test-threads", "1"}),
       "\nrunning 2 tests\ntest " + OPT + " ... ok\ntest " + DASH + " ... ok\n\nsuccesses:\n\nsuccesses:\n    " +
           OPT + "\n    " + DASH + "\n" + PASS_SUMMARY},
      {app({"-q", "--test-threads", "1"}), "\nrunning 2 tests\n..\ntest result: ok. 2 passed; 0 failed; "
                                           "0 ignored; 0 measured; 0 filtered out; finished in {TIME}s\n\n"},
      {app({"--ignored"}), "\nrunning 0 tests\n" + summary("ok", 0, 0, 0, 2)},
      {preview({"--shuffle-seed", "4", "--test-threads", "1"}),
       "\nrunning 2 tests (shuffle seed: 4)\ntest " + OPT + " ... ok\ntest " + DASH + " ... ok\n" + PASS_SUMMARY},
      {preview({"--shuffle-seed", "0", "--test-threads", "1"}),
       "\nrunning 2 tests (shuffle seed: 0)\ntest " + DASH + " ... ok\ntest " + OPT + " ... ok\n" + PASS_SUMMARY},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.inv);
    EXPECT_EQ(r.exit_code, 0) << c.inv.args.size();
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(matches(r.out, c.out)) << r.out;
  }
}

TEST(ConsoleRun, ColourOnATerminalAndNever) {
  const std::string green_ok = "\x1b[32mok\x1b(B\x1b[m";
  Invocation always = app({"--color", "always", "--test-threads", "1"});
  always.env["TERM"] = "xterm-256color";
  const Outcome coloured = run(always);
  EXPECT_EQ(coloured.exit_code, 0);
  EXPECT_TRUE(matches(coloured.out, "\nrunning 2 tests\ntest " + OPT + " ... " + green_ok + "\ntest " + DASH +
                                        " ... " + green_ok + "\n\ntest result: " + green_ok +
                                        ". 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
                                        "finished in {TIME}s\n\n"))
      << coloured.out;

  // auto colours on a terminal, but not with capture off; never means never.
  Invocation on_tty = app({"--test-threads", "1"});
  on_tty.env["TERM"] = "xterm-256color";
  on_tty.stdout_is_terminal = true;
  EXPECT_NE(run(on_tty).out.find(green_ok), std::string::npos);
  Invocation nocapture = on_tty;
  nocapture.args.push_back("--nocapture");
  Invocation never = on_tty;
  never.args.insert(never.args.end(), {"--color", "never"});
  for (const auto& inv : {nocapture, never}) {
    const Outcome r = run(inv);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(matches(r.out, "\nrunning 2 tests\ntest " + OPT + " ... ok\ntest " + DASH + " ... ok\n" +
                                   PASS_SUMMARY))
        << r.out;
  }

  // The built-in colours of the terminal emulator with no terminfo entry for its TERM.
  Invocation mintty = always;
  mintty.env["TERM"] = "no-such-terminal";
  mintty.env["MSYSCON"] = "mintty.exe";
  EXPECT_NE(run(mintty).out.find("\x1b[32mok\x1b[0m"), std::string::npos);
}

TEST(ConsoleRun, FailingDashboardTestInBothReports) {
  struct Case {
    const char* program;
    const std::string& notice;
  };
  for (const Case& c : {Case{"app_tests_fail_refresh", RECEIPT_NOTICE}, Case{"app_tests_no_record", LIST_NOTICE}}) {
    const Outcome pretty = run(app({}, c.program));
    EXPECT_EQ(pretty.exit_code, 101);
    EXPECT_EQ(pretty.err, "");
    EXPECT_TRUE(matches_one_of(
        pretty.out,
        {"\nrunning 2 tests\ntest " + OPT + " ... ok\ntest " + DASH + " ... FAILED\n" + failures_section(c.notice) +
             FAIL_SUMMARY,
         "\nrunning 2 tests\ntest " + DASH + " ... FAILED\ntest " + OPT + " ... ok\n" + failures_section(c.notice) +
             FAIL_SUMMARY}));

    const Outcome terse = run(app({"-q"}, c.program));
    EXPECT_EQ(terse.exit_code, 101);
    EXPECT_TRUE(matches_one_of(
        terse.out, {"\nrunning 2 tests\n. 1/2\n" + DASH + " --- FAILED\n" + failures_section(c.notice) + FAIL_SUMMARY,
                    "\nrunning 2 tests\n" + DASH + " --- FAILED\n." + failures_section(c.notice) + FAIL_SUMMARY}));
  }
}

TEST(ConsoleRun, NoCaptureSendsTheNoticeToStandardError) {
  const Outcome r = run(app({"--nocapture", "--test-threads", "1"}, "app_tests_fail_refresh"));
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_TRUE(matches(r.err, RECEIPT_NOTICE)) << r.err;
  EXPECT_TRUE(matches(r.out, "\nrunning 2 tests\ntest " + OPT + " ... ok\ntest " + DASH +
                                 " ... FAILED\n\nfailures:\n\nfailures:\n    " + DASH + "\n" + FAIL_SUMMARY))
      << r.out;
}

TEST(ConsoleRun, BacktraceModes) {
  for (const char* value : {"0", "1", "full", ""}) {
    Invocation inv = app({"--test-threads", "1"}, "app_tests_fail_refresh");
    inv.env["TESTRUN_BACKTRACE"] = value;
    const Outcome r = run(inv);
    EXPECT_EQ(r.exit_code, 101);
    const bool off = std::string(value) == "0";
    EXPECT_EQ(r.out.find(NOTE) != std::string::npos, off) << value << "\n" << r.out;
    EXPECT_EQ(r.out.find("stack backtrace:") != std::string::npos, !off) << value << "\n" << r.out;
    // Either way the notice itself comes first, unchanged.
    EXPECT_TRUE(matches(r.out, "{ANY}" + dash_notice("6901:9", "assertion failed: ui_receipt.succeeded", off) +
                                   "{ANY}"))
        << r.out;
  }
}

TEST(ConsoleRun, EnsureTimeWithZeroLimitsFailsBothTests) {
  Invocation pretty = preview({"--ensure-time", "--test-threads", "1"});
  pretty.env["TESTRUN_TIME_UNIT"] = "0,0";
  const Outcome p = run(pretty);
  EXPECT_EQ(p.exit_code, 101);
  EXPECT_TRUE(matches(p.out, "\nrunning 2 tests\ntest " + OPT + " ... FAILED (time limit exceeded) <{TIME}s>\ntest " +
                                 DASH + " ... FAILED (time limit exceeded) <{TIME}s>\n\nfailures (time limit "
                                        "exceeded):\n\nfailures (time limit exceeded):\n    " +
                                 OPT + "\n    " + DASH + "\n" + summary("FAILED", 0, 2, 0, 0)))
      << p.out;

  Invocation terse = pretty;
  terse.args.push_back("-q");
  const Outcome t = run(terse);
  EXPECT_EQ(t.exit_code, 101);
  EXPECT_TRUE(matches(t.out, "\nrunning 2 tests\n" + OPT + " --- FAILED\n" + DASH +
                                 " --- FAILED\n\nfailures:\n\nfailures:\n" + summary("FAILED", 0, 2, 0, 0)))
      << t.out;
}

TEST(ConsoleRun, FailFastStopsAfterTheFirstFailure) {
  // Seed 0 starts the dashboard test first.
  const Outcome r = run(preview({"--fail-fast", "--shuffle-seed", "0", "--test-threads", "1"},
                                "app_tests_fail_refresh"));
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_TRUE(matches(r.out, "\nrunning 2 tests (shuffle seed: 0)\ntest " + DASH + " ... FAILED\n" +
                                 failures_section(RECEIPT_NOTICE) + summary("FAILED", 0, 1, 0, 0)))
      << r.out;
}

TEST(ConsoleRun, ClosedStandardOutputIsAnIoError) {
  Invocation inv = app({});
  inv.close_stdout = true;
  const Outcome r = run(inv);
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.err, "error: io error when listing tests: Bad file descriptor\n");
}

}  // namespace
}  // namespace e2e
