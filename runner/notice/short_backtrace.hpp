#pragma once

#include <cstdint>
#include <string_view>

namespace testrun {

// Which frames a short backtrace shows, judged one at a time from the innermost outwards: the
// runner's frames before the failing code are left out, the failing code shows up to the
// runner frame that called it or up to the program's main, and the C library's start-up never
// shows.
class ShortBacktraceFilter {
 public:
  enum class Verdict : std::uint8_t { leave_out, show, show_and_stop, stop };

  Verdict judge(std::string_view function, bool runner_frame) noexcept;

 private:
  bool past_runner_frames_ = false;
};

}  // namespace testrun
