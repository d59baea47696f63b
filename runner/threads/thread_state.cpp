#include "runner/threads/thread_state.hpp"

#include <locale.h>
#include <pthread.h>

#include <algorithm>
#include <limits>

namespace testrun {
namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool thread_sanitizer = true;
#elif defined(__has_feature)
constexpr bool thread_sanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool thread_sanitizer = false;
#endif

// Measured: a failing test's notice with a full backtrace needs under 32 KiB; the rest is
// for the sanitizers' larger frames. The thread sanitizer also keeps about 900 KiB of its
// own in a stack the runner maps, and refuses a smaller one.
constexpr std::size_t least_stack = thread_sanitizer ? 2 * 1024 * 1024 : 128 * 1024;
// Leaves room for the guard and the thread's own data; such a stack is never mapped anyway.
constexpr std::size_t most_stack = std::numeric_limits<std::size_t>::max() / 4;

}  // namespace

std::size_t usable_stack_size(std::size_t asked) noexcept {
  const std::size_t floor = std::max<std::size_t>(least_stack, PTHREAD_STACK_MIN);
  return std::clamp(asked, floor, most_stack);
}

FreshThreadState::FreshThreadState() noexcept {
  has_environment_ = ::fegetenv(&environment_) == 0;
  has_mask_ = ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_) == 0;
}

void FreshThreadState::restore() const noexcept {
  if (has_environment_) ::fesetenv(&environment_);
  if (has_mask_) ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
  ::uselocale(LC_GLOBAL_LOCALE);
  ::pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
  ::pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
}

}  // namespace testrun
