#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string_view>

#include "runner/capture/capture.hpp"
#include "testrun/register.hpp"

namespace testrun {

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

}  // namespace testrun
