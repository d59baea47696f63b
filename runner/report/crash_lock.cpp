#include "runner/report/crash_lock.hpp"

#include <sched.h>
#include <unistd.h>

#include <ctime>

namespace testrun {

void CrashLock::lock() noexcept {
  // Held only by an ending process or for a moment by another operation: yielding is enough.
  while (held_.exchange(true, std::memory_order_acquire)) ::sched_yield();
  holder_.store(::gettid(), std::memory_order_relaxed);
}

void CrashLock::unlock() noexcept {
  holder_.store(0, std::memory_order_relaxed);
  held_.store(false, std::memory_order_release);
}

bool CrashLock::try_lock_for(std::chrono::milliseconds patience) noexcept {
  const pid_t self = ::gettid();
  if (holder_.load(std::memory_order_relaxed) == self) return false;
  const timespec pause{0, 1'000'000};
  for (auto waited = std::chrono::milliseconds(0);; ++waited) {
    if (!held_.exchange(true, std::memory_order_acquire)) {
      holder_.store(self, std::memory_order_relaxed);
      return true;
    }
    if (waited >= patience) return false;
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace testrun
