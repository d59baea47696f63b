/*
 * Feeds lists of stack frames to ShortBacktraceFilter and checks which names remain. The helper
 * shown plays the part of the backtrace writer, asking for a verdict per frame and obeying it.
 * Frames go in innermost first, and the runner flag marks the runner's own.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "runner/notice/short_backtrace.hpp"

namespace {

using testrun::ShortBacktraceFilter;

struct Frame {
  std::string_view function;
  bool runner = false;
};

// The names a short backtrace shows for these frames, innermost first.
std::vector<std::string_view> shown(const std::vector<Frame>& frames) {
  using Verdict = ShortBacktraceFilter::Verdict;
  // One filter serves one trace, since its verdicts depend on the frames it has already judged.
  ShortBacktraceFilter filter;
  std::vector<std::string_view> names;
  for (const Frame& frame : frames) {
    // Both stopping verdicts end the trace; they differ in whether the current frame is still
    // shown, as main is.
    const Verdict verdict = filter.judge(frame.function, frame.runner);
    if (verdict == Verdict::stop) break;
    if (verdict == Verdict::leave_out) continue;
    names.push_back(frame.function);
    if (verdict == Verdict::show_and_stop) break;
  }
  return names;
}

const Frame raise{"testrun::raise_failure", true};
const Frame notice{"testrun::write_failure_notice", true};

TEST(ShortBacktrace, ShowsTheFailingCodeOnly) {
  struct Case {
    const char* what;
    std::vector<Frame> frames;
    std::vector<std::string_view> shown;
  };
  // In the first row notice and raise are left out, check_total and test_body are shown, and
  // testrun::run_entry and what lies beyond it no longer appear.
  const Case cases[] = {
      {"a test on a worker",
       {notice, raise, {"check_total"}, {"test_body"}, {"testrun::run_entry", true}, {"start_thread"}},
       {"check_total", "test_body"}},
      {"through a signal trampoline",
       {{"testrun::on_signal", true}, {"__restore_rt"}, {"store_through_null"}, {"testrun::run_entry", true}},
       {"store_through_null"}},
      {"main on the stack, then glibc's start-up",
       {notice, raise, {"load_config"}, {"main"}, {"__libc_start_call_main"}, {"__libc_start_main_impl"}, {"_start"}, {""}},
       {"load_config", "main"}},
      {"main on the stack, then a start-up of unknown names",
       {notice, raise, {"load_config"}, {"main"}, {"libc_start_main_stage2"}, {"_start_c"}},
       {"load_config", "main"}},
      {"main tail-called into the runner",
       {notice, raise, {"testrun::thread_count", true}, {"testrun::process_main", true}, {"__libc_start_call_main"},
        {"__libc_start_main_impl"}, {"_start"}, {""}},
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.frames), c.shown) << c.what;
}

}  // namespace
