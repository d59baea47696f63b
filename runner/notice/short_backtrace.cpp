// The frame filter is plain logic: it is built whether or not a backtrace library was found,
// so that its tests run in every build.
#include "runner/notice/short_backtrace.hpp"

namespace testrun {
namespace {

// A signal trampoline or an unnamed frame between the failure machinery and the failing code.
bool is_noise(std::string_view name) { return name.empty() || name.starts_with("__restore_rt"); }

// Where the C library enters the program; with main tail-called away, these come right after
// the runner's frames.
bool is_libc_startup(std::string_view name) { return name.starts_with("__libc_start") || name == "_start"; }

}  // namespace

ShortBacktraceFilter::Verdict ShortBacktraceFilter::judge(std::string_view function,
                                                          bool runner_frame) noexcept {
  if (is_libc_startup(function)) return Verdict::stop;
  if (!past_runner_frames_) {
    if (runner_frame || is_noise(function)) return Verdict::leave_out;
    past_runner_frames_ = true;
  } else if (runner_frame) {
    return Verdict::stop;  // the test entry and everything that called it
  }
  return function == "main" ? Verdict::show_and_stop : Verdict::show;
}

}  // namespace testrun
