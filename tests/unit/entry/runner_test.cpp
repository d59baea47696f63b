/*
 * Drives the runner's entry points in this process and compares what a caller would see: the exit
 * status and exact standard error text of runner_main, and the message of the Failure that
 * run_static_tests throws. Both tests take their input from passing_case and make the call inside
 * with_console, which redirects descriptors 1 and 2 around it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "runner/notice/failure.hpp"
#include "support/descriptors.hpp"
#include "testrun/register.hpp"

namespace {

using testrun::TestCase;
using testrun::TestEntryResult;

TestCase passing_case(std::string name) {
  TestCase c;
  c.desc.name = std::move(name);
  c.testfn = testrun::TestFunction::static_test([] { return TestEntryResult::success(); });
  return c;
}

struct Console {
  int status = -1;
  std::string err;
};

// Runs `body` with standard error in a file; standard output closed when `close_stdout`, else
// thrown away.
Console with_console(const std::function<int()>& body, bool close_stdout) {
  std::FILE* null_out = std::fopen("/dev/null", "w");
  Console console;
  {
    // The text is read while the capture still exists, and the block ends both redirections before
    // null_out is closed.
    const testrun::test_support::CapturedDescriptor err(2);
    const testrun::test_support::Redirect out(1, close_stdout ? -1 : ::fileno(null_out));
    console.status = body();
    console.err = err.text();
  }
  std::fclose(null_out);
  return console;
}

TEST(RunnerMain, ExitStatusAndErrorLines) {
  // Both tests pass, so a 101 below comes from a bad argument or a failed write, not from a test.
  const std::vector<TestCase> tests = {passing_case("a::one"), passing_case("a::two")};
  struct Case {
    std::vector<std::string> args;
    bool close_stdout;
    int status;
    std::string err;
  };
  // With descriptor 1 closed, a write fails with EBADF, which gives "Bad file descriptor"; the
  // plain run reports the same listing error as --list.
  const Case cases[] = {
      {{"prog"}, false, 0, ""},
      {{"prog", "--help"}, false, 0, ""},
      {{"prog", "--list"}, false, 0, ""},
      {{"prog", "--test-threads", "0"}, false, 101, "error: argument for --test-threads must not be 0\n"},
      {{"prog", "--list"}, true, 101, "error: io error when listing tests: Bad file descriptor\n"},
      {{"prog"}, true, 101, "error: io error when listing tests: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    const Console console =
        with_console([&] { return testrun::runner_main(c.args, tests); }, c.close_stdout);
    EXPECT_EQ(console.status, c.status) << c.args.back();
    EXPECT_EQ(console.err, c.err) << c.args.back();
  }
}

TEST(RunStaticTests, RefusesTestsBuiltAtRunTime) {
  TestCase dynamic = passing_case("a::dynamic");
  dynamic.testfn.kind = testrun::TestFunction::Kind::dynamic_test;
  dynamic.testfn.dynamic_test_fn = [] { return TestEntryResult::success(); };
  const TestCase* list[] = {&dynamic};
  char program[] = "prog";
  char* argv[] = {program, nullptr};
  std::string message;
  with_console(
      [&] {
        // Caught inside the body so that with_console still reaches its fclose; if nothing is
        // thrown, message stays empty and the comparison fails.
        try {
          testrun::run_static_tests(1, argv, list);
        } catch (const testrun::Failure& failure) {
          message = failure.message();
        }
        return 0;
      },
      false);
  EXPECT_EQ(message, "non-static tests passed to the static test entry");
}

}  // namespace
