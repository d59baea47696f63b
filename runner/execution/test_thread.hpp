#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "runner/capture/capture.hpp"
#include "runner/capture/console_line.hpp"
#include "runner/execution/crash_hook.hpp"
#include "runner/notice/thread_name.hpp"
#include "runner/registry/assert.hpp"
#include "runner/registry/test_case.hpp"

namespace testrun {
namespace detail {

// What a thread started through start_thread takes over from the test that started it.
class InheritedTest {
 public:
  // Taken on the starting thread.
  InheritedTest();

  // On the new thread, for its lifetime: the test's capture, its record of failed checks, its
  // name for notices and crash reports, and a signal stack for a crash report of a stack
  // overflow. A forked child that leaves the scope ends at once, as it does in a test body.
  class Scope {
   public:
    explicit Scope(const InheritedTest& inherited);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    AltSignalStack signal_stack_;
    ScopedCapture capture_;
    FailedChecks::Joined checks_;
    ScopedConsoleLine line_;  // for its output once the test's result has gone
    std::optional<ThreadNameScope> name_;
    std::optional<RunningTestScope> test_;
    pid_t process_;
  };

 private:
  std::shared_ptr<CaptureBuffer> capture_;
  std::shared_ptr<FailedChecks::Shared> checks_;
  std::optional<TestDescriptor> test_;
  pid_t process_;
};

}  // namespace detail

// Starts a thread like std::jthread (joined when the handle goes) whose output is captured with
// the calling test's: what it prints through std::cout, std::cerr and std::clog, and its failure
// notices, appear in that test's report. A thread that outlives its test writes to the console.
// An exception or failure escaping the function ends the process, as with any thread.
template <class Function, class... Args>
std::jthread start_thread(Function&& function, Args&&... args) {
  return std::jthread([inherited = detail::InheritedTest(),
                       call = std::bind_front(std::forward<Function>(function),
                                              std::forward<Args>(args)...)]() mutable {
    const detail::InheritedTest::Scope scope(inherited);
    std::invoke(call);
  });
}

}  // namespace testrun
