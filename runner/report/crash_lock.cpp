#include "runner/report/crash_lock.hpp"

#include <sched.h>
#include <unistd.h>

#include <ctime>

namespace testrun {
namespace {

const timespec one_millisecond{0, 1'000'000};

}  // namespace

void CrashLock::lock() noexcept {
  // Held only by an ending process or for a moment by another operation: yielding is enough.
  // Once an ending wants the lock the process is going: the ending goes first.
  for (;;) {
    if (wanted_.load(std::memory_order_acquire) != 0) {
      ::nanosleep(&one_millisecond, nullptr);
      continue;
    }
    if (!held_.exchange(true, std::memory_order_acquire)) break;
    ::sched_yield();
  }
  holder_.store(::pthread_self(), std::memory_order_relaxed);
}

void CrashLock::unlock() noexcept {
  holder_.store(pthread_t{}, std::memory_order_relaxed);
  held_.store(false, std::memory_order_release);
}

bool CrashLock::try_lock_for(std::chrono::milliseconds patience) noexcept {
  const pthread_t self = ::pthread_self();
  if (::pthread_equal(holder_.load(std::memory_order_relaxed), self)) return false;
  wanted_.fetch_add(1, std::memory_order_acq_rel);
  bool taken = false;
  for (auto waited = std::chrono::milliseconds(0);;) {
    if (!held_.exchange(true, std::memory_order_acquire)) {
      holder_.store(self, std::memory_order_relaxed);
      taken = true;
      break;
    }
    if (waited >= patience) break;
    ::nanosleep(&one_millisecond, nullptr);
    if (!writing_.load(std::memory_order_relaxed)) ++waited;
  }
  wanted_.fetch_sub(1, std::memory_order_acq_rel);
  return taken;
}

}  // namespace testrun
