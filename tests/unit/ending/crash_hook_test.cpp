#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "runner/capture/capture.hpp"
#include "runner/ending/crash_hook.hpp"
#include "runner/ending/ending_report.hpp"
#include "runner/report/crash_lock.hpp"
#include "runner/scheduling/test_boundary.hpp"
#include "runner/threads/new_thread_per_test.hpp"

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

// A writer that is interrupted inside one of its operations, as a run's first writes are by
// an early SIGTERM; its ending waits for its lock, as every writer's does.
class InterruptedWriter final : public testrun::ReportFormatter {
 public:
  std::error_code run_start(std::size_t, std::optional<std::uint64_t>) override {
    const std::lock_guard<testrun::CrashLock> hold(lock_);
    std::raise(SIGTERM);
    ::usleep(20'000);
    return {};
  }
  testrun::IoResult<bool> run_finish(const testrun::RunTally&) override { return true; }
  void process_ending(const testrun::ProcessEnding& ending) noexcept override {
    if (!lock_.try_lock_for(testrun::crash_patience)) return;
    const std::string line = "report completed: " + std::string(ending.reason) + "\n";
    (void)!::write(1, line.data(), line.size());
  }

 private:
  testrun::CrashLock lock_;
};

[[noreturn]] void interrupt_at_once(const std::string& path) {
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(file, 1);
  ::dup2(file, 2);
  InterruptedWriter writer;
  const testrun::EndingReport ending(writer);
  const testrun::CrashHook hook;
  (void)writer.run_start(0, std::nullopt);
  // The run goes on while the interruption is reported.
  ::sleep(5);
  std::exit(0);  // the signal did not end the process
}

// From the moment the hook is in place an interruption is reported apart from the thread it
// lands on, so that the writer that thread is inside completes its report.
TEST(CrashHook, AnInterruptionAtOnceStillCompletesTheReport) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // The thread that reports is new: a fault that lets the signal in first shows within tries.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::string path = output_path();
    EXPECT_EXIT(interrupt_at_once(path), ::testing::KilledBySignal(SIGTERM), "");
    const std::string out = read_file(path);
    EXPECT_NE(out.find("report completed: interrupted by SIGTERM\n"), std::string::npos) << out;
  }
}

}  // namespace
