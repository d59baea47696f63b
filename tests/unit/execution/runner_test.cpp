/*
 * Checks the runner's process-level behaviour through its entry points: exit status, error text
 * and the refusal of a dynamic test. A helper swaps descriptors 1 and 2 for the length of a
 * callback, then hands back the callback's return value and what was written to standard error.
 * One table drives runner_main through it; a second test uses it to keep the refusal's output off
 * the console.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "runner/execution/runner.hpp"
#include "runner/notice/failure.hpp"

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
  char path[] = "/tmp/testrun-runner-XXXXXX";
  const int err_file = ::mkstemp(path);
  const int saved_out = ::dup(1);
  const int saved_err = ::dup(2);
  // Opened before descriptor 1 is closed below; opened later, it would get the lowest free number,
  // 1, and standard output would be open again.
  std::FILE* null_out = std::fopen("/dev/null", "w");
  ::dup2(err_file, 2);
  // With descriptor 1 closed, writing to it fails with EBADF, which is the "Bad file descriptor"
  // in the expected messages.
  if (close_stdout) {
    ::close(1);
  } else {
    ::dup2(::fileno(null_out), 1);
  }
  Console console;
  console.status = body();
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  ::close(err_file);
  std::fclose(null_out);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  ::unlink(path);
  console.err = text.str();
  return console;
}

TEST(RunnerMain, ExitStatusAndErrorLines) {
  const std::vector<TestCase> tests = {passing_case("a::one"), passing_case("a::two")};
  struct Case {
    std::vector<std::string> args;
    bool close_stdout;
    int status;
    std::string err;
  };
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
  // Changing the kind is what makes this a dynamic case; passing_case built it as a static one.
  dynamic.testfn.kind = testrun::TestFunction::Kind::dynamic_test;
  dynamic.testfn.dynamic_test_fn = [] { return TestEntryResult::success(); };
  const TestCase* list[] = {&dynamic};
  char program[] = "prog";
  char* argv[] = {program, nullptr};
  std::string message;
  with_console(
      [&] {
        // Caught within the body, because with_console restores both descriptors only after the
        // body has returned.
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
