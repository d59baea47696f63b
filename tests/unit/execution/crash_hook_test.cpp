#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "runner/capture/capture.hpp"
#include "runner/execution/crash_hook.hpp"
#include "runner/execution/worker.hpp"

namespace {

using testrun::TestEntryResult;

volatile int depth_limit = 1 << 30;

int recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth >= depth_limit) return frame[0];
  return recurse(depth + 1) + frame[0];
}

std::string output_path() { return "/tmp/testrun-crash-" + std::to_string(::getpid()); }

// In the death test's child: standard output to a file, then a test that crashes on its
// worker thread while the hook is in place.
[[noreturn]] void crash_in_test(const std::string& path, TestEntryResult (*body)()) {
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(file, 1);  // captured bytes
  ::dup2(file, 2);  // then the notice, in one file to show their order
  ::unsetenv("TESTRUN_BACKTRACE");
  testrun::install_output_capture();
  testrun::CrashHook hook;
  testrun::TestCase test;
  test.desc.name = "crashing::test";
  test.desc.source_path = "c.cpp";
  test.desc.start_line = 3;
  test.desc.start_col = 8;
  test.testfn = testrun::TestFunction::static_test(body);
  const auto results = std::make_shared<testrun::ResultChannel>();
  testrun::NewThreadPerTest threads(testrun::WorkerConfig{}, {{0, test}}, results);
  threads.allow(1);
  results->receive(std::nullopt);
  std::exit(0);  // the test did not crash
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  ::unlink(path.c_str());
  return all.str();
}

TEST(CrashHook, CapturedOutputAndNoticeSurviveAFatalEnd) {
  // Forked without a new exec, so that parent and child agree on the output file.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    const char* what;
    TestEntryResult (*body)();
    int signal;
    const char* message;
  };
  const Case cases[] = {
      {"stack overflow",
       [] {
         std::cout << "output before the crash\n";
         return TestEntryResult::failure(std::to_string(recurse(0)));
       },
       SIGSEGV, "fatal signal: Segmentation fault"},
      {"abort",
       []() -> TestEntryResult {
         std::cout << "output before the crash\n";
         std::abort();
       },
       SIGABRT, "fatal signal: Aborted"},
      {"terminate",
       []() -> TestEntryResult {
         std::cout << "output before the crash\n";
         std::terminate();
       },
       SIGABRT, "terminate called: no active exception"},
  };
  for (const Case& c : cases) {
    const std::string path = output_path();
    EXPECT_EXIT(crash_in_test(path, c.body), ::testing::KilledBySignal(c.signal), "") << c.what;
    const std::string out = read_file(path);
    const std::string expected_head = "output before the crash\n\nthread 'crashing::test' (";
    EXPECT_TRUE(out.starts_with(expected_head)) << c.what << "\n" << out;
    EXPECT_NE(out.find(") panicked at c.cpp:3:8:\n" + std::string(c.message) + "\n"), std::string::npos)
        << c.what << "\n" << out;
  }
}

}  // namespace
