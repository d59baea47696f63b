#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>

namespace testrun {

// Keeps a writer's operations on the runner's thread apart from its process_ending, which runs
// on whatever thread ends the process, perhaps inside a signal handler. An atomic flag rather
// than a mutex, since a signal handler may take it. The ending side waits a bounded time, and
// not at all when its own thread holds the lock (the runner's thread crashing inside the
// writer): a dying process must never hang on it. Time the holder spends writing to the
// report's output does not count against that bound: the ending waits for the piece being
// written to finish, however slowly it is read, so that no document is cut in the middle of
// one.
class CrashLock {
 public:
  CrashLock() = default;
  CrashLock(const CrashLock&) = delete;
  CrashLock& operator=(const CrashLock&) = delete;

  // For the runner's thread; waits as long as it takes, and while an ending waits for the lock
  // it leaves the lock to the ending.
  void lock() noexcept;
  void unlock() noexcept;
  // For the ending thread; async-signal-safe.
  bool try_lock_for(std::chrono::milliseconds patience) noexcept;

  // Marks the holder's write to the report's output, for as long as it lives.
  class Writing {
   public:
    explicit Writing(CrashLock& lock) noexcept : lock_(lock) { lock_.writing_.store(true); }
    ~Writing() { lock_.writing_.store(false); }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;

   private:
    CrashLock& lock_;
  };

 private:
  std::atomic<bool> held_{false};
  // pthread_self() rather than the kernel thread id: no system call for each event.
  std::atomic<pthread_t> holder_{};   // none when free
  std::atomic<bool> writing_{false};  // the holder is inside a write to the output
  std::atomic<int> wanted_{0};        // endings waiting for the lock
};

// How long a process_ending waits for the runner's thread to finish what it does, besides
// writing.
inline constexpr std::chrono::milliseconds crash_patience{2000};

}  // namespace testrun
