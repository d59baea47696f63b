#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runner/report/crash_lock.hpp"

namespace testrun {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The ending side of the lock must never hang a dying process.
TEST(CrashLock, TheEndingSideWaitsABoundedTime) {
  CrashLock lock;
  EXPECT_TRUE(lock.try_lock_for(milliseconds(0)));
  // Its own thread holds it (a crash inside the writer): no wait at all.
  const auto started = Clock::now();
  EXPECT_FALSE(lock.try_lock_for(std::chrono::hours(1)));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
  lock.unlock();

  // Another thread holds it and goes on holding: the wait ends.
  lock.lock();
  bool taken = true;
  std::chrono::nanoseconds waited{};
  std::thread([&] {
    const auto from = Clock::now();
    taken = lock.try_lock_for(milliseconds(30));
    waited = Clock::now() - from;
  }).join();
  EXPECT_FALSE(taken);
  EXPECT_GE(waited, milliseconds(30));

  // Another thread finishes what it writes: the ending side gets the lock.
  std::thread ending([&] { taken = lock.try_lock_for(milliseconds(5000)); });
  std::this_thread::sleep_for(milliseconds(20));
  lock.unlock();
  ending.join();
  EXPECT_TRUE(taken);
}

// A holder that writes to a slow reader is waited for beyond the patience: the piece it
// writes is never cut short by the ending.
TEST(CrashLock, TheEndingWaitsForAWriteToFinish) {
  CrashLock lock;
  lock.lock();
  bool taken = false;
  std::thread ending;
  {
    const CrashLock::Writing writing(lock);
    ending = std::thread([&] { taken = lock.try_lock_for(milliseconds(20)); });
    std::this_thread::sleep_for(milliseconds(200));
  }
  lock.unlock();
  ending.join();
  EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace testrun
