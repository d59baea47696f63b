#include "runner/scheduling/thread_end.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <utility>

#include "runner/notice/failure.hpp"
#include "runner/registry/render.hpp"
#include "runner/text/write_all.hpp"

// Registrations of thread_local objects with a destructor on the calling thread, as far as the
// runner sees them.
namespace {
thread_local std::uint64_t thread_locals_made = 0;
}  // namespace

#if defined(__GLIBC__)
extern "C" int __cxa_thread_atexit_impl(void (*destructor)(void*), void* object, void* dso_symbol);

// Every thread_local object with a destructor in code linked with the runner registers here,
// as the compiler calls it, on its way to the C library: a reused worker sees so whether a test
// made one. The C++ library's own definition does no more than pass the call on.
extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso_symbol) noexcept {
  ++thread_locals_made;
  return __cxa_thread_atexit_impl(destructor, object, dso_symbol);
}
#endif

namespace testrun {
namespace {

// Where the calling thread's thread_local objects belong.
enum class ThreadLocalsOwner : unsigned char { runner, one_test, reused_worker };

thread_local ThreadEndDelivery* innermost = nullptr;
thread_local ThreadLocalsOwner owner = ThreadLocalsOwner::runner;
thread_local bool destroyed_in_a_test = false;

// glibc's own step of a thread's end that runs the destructors of its thread_local objects,
// each taken off the list before it runs. Not part of its public interface, so looked up.
using DestroyThreadLocals = void (*)();

DestroyThreadLocals destroy_thread_locals() noexcept {
  static const auto function =
      reinterpret_cast<DestroyThreadLocals>(::dlsym(RTLD_DEFAULT, "__call_tls_dtors"));
  return function;
}

}  // namespace

ThreadEndDelivery::ThreadEndDelivery(Deliver deliver) noexcept
    : deliver_(std::move(deliver)), outer_(innermost) {
  innermost = this;
}

ThreadEndDelivery::~ThreadEndDelivery() { innermost = outer_; }

bool ThreadEndDelivery::available() noexcept { return innermost != nullptr && innermost->deliver_; }

void ThreadEndDelivery::deliver(FinishedTest&& finished) {
  ThreadEndDelivery* const delivery = innermost;
  if (delivery == nullptr || !delivery->deliver_) return;
  const Deliver deliver = std::exchange(delivery->deliver_, nullptr);
  deliver(std::move(finished));
}

bool ending_thread() noexcept { return std::current_exception() == nullptr; }

ThreadOfOneTest::ThreadOfOneTest() noexcept { owner = ThreadLocalsOwner::one_test; }

ThreadOfOneTest::~ThreadOfOneTest() { owner = ThreadLocalsOwner::runner; }

ReusedWorkerThread::ReusedWorkerThread() noexcept { owner = ThreadLocalsOwner::reused_worker; }

ReusedWorkerThread::~ReusedWorkerThread() { owner = ThreadLocalsOwner::runner; }

namespace {

// Calls `thrown` inside the handler of each exception a destructor throws.
template <class Thrown>
void destroy_all(DestroyThreadLocals destroy, Thrown&& thrown) {
  for (;;) {
    try {
      destroy();
      return;
    } catch (...) {
      // The throwing one is off the list; the next call goes on with the rest.
      thrown();
    }
  }
}

}  // namespace

TestThreadLocals::TestThreadLocals() noexcept : made_before_(thread_locals_made) {}

std::optional<std::string> TestThreadLocals::destroy(const TestDescriptor& desc) const {
  const DestroyThreadLocals destroy = destroy_thread_locals();
  if (destroy == nullptr) return std::nullopt;
  if (owner == ThreadLocalsOwner::runner) return std::nullopt;
  if (owner == ThreadLocalsOwner::reused_worker) {
    if (thread_locals_made == made_before_) return std::nullopt;
    destroyed_in_a_test = true;
  }
  std::optional<std::string> failed;
  destroy_all(destroy, [&] {
    std::string message;
    try {
      throw;
    } catch (const Failure& failure) {
      message = failure.message();  // its notice is written
    } catch (...) {
      message = "exception thrown by a thread_local destructor: " + current_exception_text();
      write_failure_notice(location_of(desc), message);
    }
    failed = failed ? *failed + "\n" + message : std::move(message);
  });
  return failed;
}

bool thread_locals_destroyed() noexcept { return destroyed_in_a_test; }

void destroy_thread_locals_of_worker() noexcept {
  const DestroyThreadLocals destroy = destroy_thread_locals();
  if (destroy == nullptr) return;
  try {
    destroy_all(destroy, [] {
      write_all(STDERR_FILENO,
                "error: a thread_local destructor threw as a reused worker ended: " +
                    current_exception_text() + "\n");
    });
  } catch (...) {
    // No memory for the line: the exception is dropped all the same.
  }
}

}  // namespace testrun
