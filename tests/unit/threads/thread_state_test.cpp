#include <fenv.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>

#include <cstddef>
#include <limits>
#include <thread>
#include <utility>

#include "runner/threads/thread_state.hpp"

namespace {

TEST(StackSize, UsableBetweenTheFailurePathsNeedAndOverflow) {
  // More under the thread sanitizer, which keeps data of its own in a stack the runner maps.
  const std::size_t floor = testrun::usable_stack_size(0);
  EXPECT_GE(floor, 128 * 1024);
  constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
  const std::pair<std::size_t, std::size_t> cases[] = {
      {16384, floor}, {floor, floor}, {floor + 4096, floor + 4096}, {64u << 20, 64u << 20},
  };
  for (const auto& [asked, usable] : cases) EXPECT_EQ(testrun::usable_stack_size(asked), usable) << asked;
  // With its guard page and the thread's own data it still fits in a size_t.
  EXPECT_LT(testrun::usable_stack_size(most), most - (std::size_t{1} << 40));
  EXPECT_GT(testrun::usable_stack_size(most), std::size_t{1} << 60);
}

// On a thread of its own, so that the test program's thread keeps its state.
TEST(FreshThreadState, PutsBackWhatATestChangedOnItsThread) {
  std::thread([] {
    // A thread starts with its creator's floating-point flags, which earlier tests may have set.
    const int flags_at_start = ::fetestexcept(FE_ALL_EXCEPT);
    const testrun::FreshThreadState fresh;
    ASSERT_EQ(::fesetround(FE_UPWARD), 0);
    ::feraiseexcept(FE_INEXACT);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);
    const locale_t other = ::newlocale(LC_ALL_MASK, "C", nullptr);
    ASSERT_NE(other, nullptr);
    ::uselocale(other);
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    ::pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);

    fresh.restore();
    EXPECT_EQ(::fegetround(), FE_TONEAREST);
    EXPECT_EQ(::fetestexcept(FE_ALL_EXCEPT), flags_at_start);
    sigset_t now;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &now), 0);
    EXPECT_FALSE(sigismember(&now, SIGUSR1));
    EXPECT_EQ(::uselocale(nullptr), LC_GLOBAL_LOCALE);
    int state = 0;
    ::pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &state);
    EXPECT_EQ(state, PTHREAD_CANCEL_ENABLE);
    int type = 0;
    ::pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &type);
    EXPECT_EQ(type, PTHREAD_CANCEL_DEFERRED);
    ::freelocale(other);
  }).join();
}

}  // namespace
