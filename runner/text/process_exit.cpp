/*
 * Opens a process descriptor through the raw system call, keeping -1 where that fails or is not
 * defined, and polls a descriptor without waiting.
 */
#include "runner/text/process_exit.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace testrun {

ProcessExit::ProcessExit(pid_t pid) noexcept {
#ifdef SYS_pidfd_open
  fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd_ < 0) fd_ = -1;
#else
  static_cast<void>(pid);
#endif
}

ProcessExit::~ProcessExit() {
  if (fd_ >= 0) ::close(fd_);
}

bool readable_now(int fd) noexcept {
  pollfd watched{fd, POLLIN, 0};
  int ready = 0;
  while ((ready = ::poll(&watched, 1, 0)) < 0 && errno == EINTR) {
  }
  // Hang-up and error events count too, not just POLLIN.
  return ready > 0 && watched.revents != 0;
}

}  // namespace testrun
