#pragma once

#include <fenv.h>
#include <signal.h>

#include <cstddef>

namespace testrun {

// The stack size a worker gets for `asked` bytes: at least what the runner's own failure
// path needs (a notice with a backtrace, a crash report), and never so large that the size
// with its guard overflows, which the C library refuses as an invalid argument where a stack
// it cannot map is only refused for now.
std::size_t usable_stack_size(std::size_t asked) noexcept;

// What a test may change on its thread and a new thread would not have: the floating-point
// environment, the signal mask, a uselocale locale, the cancellation state and type. Taken
// when a reused worker starts, and on the runner's own thread before a test there; restore()
// puts it back before each test on the worker, after the test on the runner's thread.
class FreshThreadState {
 public:
  FreshThreadState() noexcept;
  void restore() const noexcept;

 private:
  fenv_t environment_{};
  sigset_t mask_{};
  bool has_environment_ = false;
  bool has_mask_ = false;
};

}  // namespace testrun
