#pragma once

#include <sys/types.h>

namespace testrun {

// A descriptor that becomes readable once the child process `pid` has ended, whoever else still
// holds the pipes it wrote into: what a process leaves behind (a child of its own, a session of
// its own) may keep them open long after. Without one from the system (Linux before 5.3) fd()
// is -1, which poll skips, and the caller waits for the pipes' end as before. Allocates nothing.
class ProcessExit {
 public:
  explicit ProcessExit(pid_t pid) noexcept;
  ~ProcessExit();
  ProcessExit(const ProcessExit&) = delete;
  ProcessExit& operator=(const ProcessExit&) = delete;

  int fd() const noexcept { return fd_; }

 private:
  int fd_ = -1;
};

// Whether `fd` has bytes to read (or its end) right now, without waiting.
bool readable_now(int fd) noexcept;

}  // namespace testrun
