/*
 * Keeps a chain of result destinations for each thread, linked through the delivery objects
 * themselves, and hands a finished test to the innermost.
 */
#include "runner/execution/thread_end.hpp"

#include <utility>

namespace testrun {
namespace {

thread_local ThreadEndDelivery* innermost = nullptr;

}  // namespace

ThreadEndDelivery::ThreadEndDelivery(Deliver deliver) noexcept
    : deliver_(std::move(deliver)), outer_(innermost) {
  innermost = this;
}

// Deliveries must go in reverse order of construction, on their own thread.
ThreadEndDelivery::~ThreadEndDelivery() { innermost = outer_; }

bool ThreadEndDelivery::available() noexcept { return innermost != nullptr && innermost->deliver_; }

void ThreadEndDelivery::deliver(FinishedTest&& finished) {
  ThreadEndDelivery* const delivery = innermost;
  if (delivery == nullptr || !delivery->deliver_) return;
  // Emptied first, so a delivery made from inside the call finds nothing.
  const Deliver deliver = std::exchange(delivery->deliver_, nullptr);
  deliver(std::move(finished));
}

}  // namespace testrun
