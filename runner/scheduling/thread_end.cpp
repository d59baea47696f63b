#include "runner/scheduling/thread_end.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <exception>
#include <utility>

#include "runner/registry/render.hpp"
#include "runner/text/write_all.hpp"

namespace testrun {
namespace {

thread_local ThreadEndDelivery* innermost = nullptr;
thread_local bool ends_with_test = false;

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

ThreadOfOneTest::ThreadOfOneTest() noexcept { ends_with_test = true; }

ThreadOfOneTest::~ThreadOfOneTest() { ends_with_test = false; }

namespace {

// Calls `thrown` with the text of each exception a destructor throws.
template <class Thrown>
void destroy_all(DestroyThreadLocals destroy, Thrown&& thrown) {
  for (;;) {
    try {
      destroy();
      return;
    } catch (...) {
      // The throwing one is off the list; the next call goes on with the rest.
      thrown(current_exception_text());
    }
  }
}

}  // namespace

std::optional<std::string> destroy_thread_locals_of_test() {
  const DestroyThreadLocals destroy = destroy_thread_locals();
  if (!ends_with_test || destroy == nullptr) return std::nullopt;
  std::optional<std::string> last;
  destroy_all(destroy, [&](std::string text) { last = std::move(text); });
  return last;
}

void destroy_thread_locals_of_worker() noexcept {
  const DestroyThreadLocals destroy = destroy_thread_locals();
  if (destroy == nullptr) return;
  try {
    destroy_all(destroy, [](const std::string& text) {
      write_all(STDERR_FILENO,
                "error: a thread_local destructor threw as a reused worker ended: " + text + "\n");
    });
  } catch (...) {
    // No memory for the line: the exception is dropped all the same.
  }
}

}  // namespace testrun
