#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string_view>

#include "runner/ending/signal_stack.hpp"

namespace testrun {

// Present during a run. When a test ends the process (std::terminate, or SIGSEGV, SIGBUS,
// SIGFPE, SIGILL or SIGABRT), the thread's unfinished console line is written; on a capturing
// thread its captured bytes go to standard output, then a notice naming the thread; then what
// the other running tests captured so far, each under its name; then the EndingReport's writer
// completes its report. Then the process ends as it would have. With capture off it thus only
// keeps the last line and the report. Other threads that crash meanwhile wait for that end.
//
// SIGTERM, SIGINT, SIGHUP and SIGQUIT (unless ignored when the run began), and a fatal signal
// sent by another process, interrupt the run: a notice names every running test, their
// output so far follows, the report completes with each as interrupted, and the process ends
// by that signal's default action. A second such signal meanwhile ends it at once.
// The thread an interruption is reported on, which can wait for a writer the signal's thread
// is inside; while none lives, the signal's thread reports. Made by the crash hook, or where
// the hook could not make it, once forking is done, by what forks.
class InterruptionThread {
 public:
  InterruptionThread();
  ~InterruptionThread();
  InterruptionThread(const InterruptionThread&) = delete;
  InterruptionThread& operator=(const InterruptionThread&) = delete;

 private:
  pthread_t thread_{};
  bool started_ = false;
};

class CrashHook {
 public:
  // Inside a run, a nested one would take over the hooks and the report of the outer one,
  // which could then never end: this refuses it with a failure of the calling test, at its
  // declaration. `entry` names the function called.
  static void refuse_nested_run(const char* entry);
  // Ends the process as a crash of the calling thread's test would, with `reason` as the
  // notice's message and the report's.
  [[noreturn]] static void end_process(std::string_view reason) noexcept;
  // The calling process, forked to run one test alone, reports that test's crash (a fatal
  // signal, std::terminate) as a thread of the run would, into its own output: the line it left
  // unfinished, a notice naming the test with the crash site, the backtrace. The run's report
  // stays the runner's, and the process still ends by its crash.
  static void report_in_own_process() noexcept;

  // `interruption_thread`: the hook makes the InterruptionThread. Without it (a run that forks
  // its tests' processes from a process of one thread) the executor makes it once it forked.
  // `run`: the process whose run the hooks report. A launcher of test processes installs its
  // hooks for the runner that forked it: to them, the launcher and its children are that
  // run's forked children, as they would be had the runner installed them before the fork.
  explicit CrashHook(bool interruption_thread = true, pid_t run = ::getpid());
  ~CrashHook();
  CrashHook(const CrashHook&) = delete;
  CrashHook& operator=(const CrashHook&) = delete;

 private:
  AltSignalStack main_stack_;
  std::optional<InterruptionThread> interrupter_;
};

// Ends the process for the test `test_name` over its time limit on `thread`, a thread of this
// process: as a crash with `reason` (its captured output, a notice naming it, the report
// completed), then with status 101. The ending runs on that thread; where the thread does not
// take the signal within half a second (it blocks signals), the ending of its test is reported
// from the calling thread. Returns when that test is over, also once the signal was sent: its
// result is on its way. `reason` must outlive the process.
void end_process_over_time_limit(pthread_t thread, std::string_view test_name, const char* reason) noexcept;

}  // namespace testrun
