#pragma once

namespace testrun {

// Present while tests run, capture on or off. A test that ends the process through exit or
// quick_exit is reported like a crash (its captured output, then a notice naming it and the
// status it asked for, then the report completed), and the process ends with 101 whatever
// that status was. _exit cannot be seen from inside the process. A forked child's own exit is
// left alone.
class ExitHook {
 public:
  ExitHook();
  ~ExitHook();
  ExitHook(const ExitHook&) = delete;
  ExitHook& operator=(const ExitHook&) = delete;
};

}  // namespace testrun
