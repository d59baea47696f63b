/*
 * Passes results from sending threads to one receiver through two lists: senders splice nodes onto
 * queue_ under the mutex, and the receiver moves the whole queue to received_ and serves later
 * calls from there without locking. queued_ is a mere hint for the unlocked look; the mutex guards
 * queue_ itself. Results come out in the order they were queued.
 */
#include "runner/scheduling/channel.hpp"

#include <algorithm>
#include <thread>
#include <utility>

namespace testrun {

void ResultChannel::send(FinishedTest finished) { send(Slot(), std::move(finished)); }

void ResultChannel::send(Slot slot, FinishedTest finished) noexcept {
  slot.node_.front() = std::move(finished);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Relinks the slot's existing node, so nothing is allocated or moved under the lock.
    queue_.splice(queue_.end(), slot.node_);
    queued_.store(true, std::memory_order_relaxed);
  }
  arrived_.notify_one();
}

std::optional<FinishedTest> ResultChannel::receive(std::optional<Clock::time_point> deadline) {
  if (!received_.empty()) return take_received();
  if (look_for_.count() > 0) {
    // Yielding, so that the look never keeps a test from its core.
    Clock::time_point until = Clock::now() + look_for_;
    if (deadline) until = std::min(until, *deadline);
    while (!queued_.load(std::memory_order_relaxed) && Clock::now() < until) std::this_thread::yield();
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Tested under the lock before sleeping, so a notify sent during the look above is not lost.
    const auto ready = [this] { return !queue_.empty(); };
    if (deadline) {
      if (!arrived_.wait_until(lock, *deadline, ready)) return std::nullopt;
    } else {
      arrived_.wait(lock, ready);
    }
    received_.splice(received_.end(), queue_);
    queued_.store(false, std::memory_order_relaxed);
  }
  return take_received();
}

std::optional<FinishedTest> ResultChannel::try_receive() {
  if (received_.empty()) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    received_.splice(received_.end(), queue_);
    queued_.store(false, std::memory_order_relaxed);
    queued_.store(false, std::memory_order_relaxed);
  }
  return take_received();
}

FinishedTest ResultChannel::take_received() {
  FinishedTest finished = std::move(received_.front());
  received_.pop_front();
  return finished;
}

}  // namespace testrun
