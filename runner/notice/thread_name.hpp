#pragma once

#include <string>
#include <string_view>

namespace testrun {

// Names the calling thread, for failure notices, while the scope lasts: the full test name on
// a worker, "main" on the process's main thread. The OS-level name is shortened to what the
// system allows; this one is kept whole. The name lives in the scope, not in a thread_local
// object: registering a thread's destructor can fail for want of memory, and exit() destroys
// the calling thread's thread_local objects before its handlers report.
class ThreadNameScope {
 public:
  explicit ThreadNameScope(std::string name);
  ~ThreadNameScope();
  ThreadNameScope(const ThreadNameScope&) = delete;
  ThreadNameScope& operator=(const ThreadNameScope&) = delete;

 private:
  std::string name_;
  const std::string* previous_;
};

// The innermost scope's name, or "<unnamed>".
std::string_view current_thread_name() noexcept;

}  // namespace testrun
