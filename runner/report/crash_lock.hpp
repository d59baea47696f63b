#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>

namespace testrun {

// Keeps a writer's operations on the runner's thread apart from its process_ending, which runs
// on whatever thread ends the process, perhaps inside a signal handler. An atomic flag rather
// than a mutex, since a signal handler may take it. The ending side waits a bounded time, and
// not at all when its own thread holds the lock (the runner's thread crashing inside the
// writer): a dying process must never hang on it.
class CrashLock {
 public:
  CrashLock() = default;
  CrashLock(const CrashLock&) = delete;
  CrashLock& operator=(const CrashLock&) = delete;

  // For the runner's thread; waits as long as it takes.
  void lock() noexcept;
  void unlock() noexcept;
  // For the ending thread; async-signal-safe.
  bool try_lock_for(std::chrono::milliseconds patience) noexcept;

 private:
  std::atomic<bool> held_{false};
  std::atomic<pid_t> holder_{0};  // thread id, 0 when free
};

// How long a process_ending waits for the runner's thread to finish what it is writing.
inline constexpr std::chrono::milliseconds crash_patience{2000};

}  // namespace testrun
