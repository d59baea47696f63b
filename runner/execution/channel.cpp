/*
 * Hands finished tests from sending threads to a receiver through one mutex-guarded queue, first
 * in, first out.
 */
#include "runner/execution/channel.hpp"

#include <utility>

namespace testrun {

void ResultChannel::send(FinishedTest finished) { send(Slot(), std::move(finished)); }

void ResultChannel::send(Slot slot, FinishedTest finished) noexcept {
  slot.node_.front() = std::move(finished);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Relinks the slot's own node, so queueing allocates nothing that could throw out of this
    // noexcept function.
    queue_.splice(queue_.end(), slot.node_);
  }
  arrived_.notify_one();
}

std::optional<FinishedTest> ResultChannel::receive(std::optional<Clock::time_point> deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto ready = [this] { return !queue_.empty(); };
  if (deadline) {
    // The predicate decides, not the clock: a result already queued is returned even when the
    // deadline has passed.
    if (!arrived_.wait_until(lock, *deadline, ready)) return std::nullopt;
  } else {
    arrived_.wait(lock, ready);
  }
  FinishedTest finished = std::move(queue_.front());
  queue_.pop_front();
  return finished;
}

// Doesn't wait for a result, only for the mutex.
std::optional<FinishedTest> ResultChannel::try_receive() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  FinishedTest finished = std::move(queue_.front());
  queue_.pop_front();
  return finished;
}

}  // namespace testrun
