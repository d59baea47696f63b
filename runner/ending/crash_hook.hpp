#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "runner/capture/capture.hpp"
#include "runner/records/run_records.hpp"
#include "testrun/register.hpp"

namespace testrun {

// For a signal on an exhausted stack. Installed per thread; the previous one comes back at
// the end of the scope.
class AltSignalStack {
 public:
  AltSignalStack();
  ~AltSignalStack();
  AltSignalStack(const AltSignalStack&) = delete;
  AltSignalStack& operator=(const AltSignalStack&) = delete;

 private:
  std::unique_ptr<char[]> memory_;
  stack_t previous_{};
  bool installed_ = false;
};

// The size a signal stack gets.
std::size_t signal_stack_size() noexcept;

// Makes `memory` the calling thread's signal stack until the thread ends; the memory must
// stay mapped that long.
void install_thread_signal_stack(void* memory, std::size_t size) noexcept;
// Leaves the calling thread without a signal stack. For the end of a thread whose signal stack
// is to be used again: the sanitizers unmap the one installed when a thread ends.
void remove_thread_signal_stack() noexcept;

// Names the test whose entry the calling thread runs, for the notice of a crash, and lists it
// among the running tests with the thread's capture: a crash on a thread that names no test
// (one the test started with std::thread) is the running test's when only one runs.
class RunningTestScope {
 public:
  explicit RunningTestScope(const TestDescriptor& desc) noexcept;
  // A test that runs in a child process, in the process group `group` holds (0 while the child
  // does not exist yet), whose result `reader` (a thread) takes. An interrupted run names it
  // with the others; `reader` is stopped with the running tests' threads, so that no result of
  // it reaches the report after the notice; and once the report is complete the group gets
  // SIGTERM, then SIGKILL after child_grace, so that no test process outlives the run.
  RunningTestScope(const TestDescriptor& desc, pid_t reader, const std::atomic<pid_t>& group) noexcept;
  ~RunningTestScope();
  RunningTestScope(const RunningTestScope&) = delete;
  RunningTestScope& operator=(const RunningTestScope&) = delete;

  const TestDescriptor& test() const noexcept { return desc_; }
  CaptureBuffer* capture() const noexcept { return capture_; }
  // Null for a test on a thread of this process.
  const std::atomic<pid_t>* child_group() const noexcept { return group_; }

 private:
  const TestDescriptor& desc_;
  CaptureBuffer* capture_;
  const TestDescriptor* previous_;
  const std::atomic<pid_t>* group_ = nullptr;
  std::size_t slot_;
};

// The name of the file a child process's output is captured in, by which an interrupted run
// finds it.
inline constexpr std::string_view child_output_name = "test output";

// Time a test's process group gets between SIGTERM and SIGKILL.
inline constexpr std::chrono::milliseconds child_grace{500};

// The test whose entry the calling thread runs, or null.
const TestDescriptor* current_running_test() noexcept;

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

// While this lives, a process that the crash hook or the exit hook ends first lets `writer`
// complete its report (ReportFormatter::process_ending). The memory for the report's copy of
// the notice is set aside here, since the ending path may not allocate. A forked child's
// ending leaves the report alone.
class EndingReport {
 public:
  explicit EndingReport(ReportFormatter& writer);
  // Should a hook have taken the report, the process is ending: this waits for it to end.
  ~EndingReport();
  EndingReport(const EndingReport&) = delete;
  EndingReport& operator=(const EndingReport&) = delete;

  // For the hooks.
  std::span<char> notice_memory() noexcept;
  void complete(const ProcessEnding& ending) noexcept;

 private:
  ReportFormatter& writer_;
  std::unique_ptr<char[]> notice_memory_;
  pid_t process_;
};

// Ends the process for the test `test_name` over its time limit on `thread`, a thread of this
// process: as a crash with `reason` (its captured output, a notice naming it, the report
// completed), then with status 101. The ending runs on that thread; where the thread does not
// take the signal within half a second (it blocks signals), the ending of its test is reported
// from the calling thread. Returns when that test is over, also once the signal was sent: its
// result is on its way. `reason` must outlive the process.
void end_process_over_time_limit(pthread_t thread, std::string_view test_name, const char* reason) noexcept;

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
