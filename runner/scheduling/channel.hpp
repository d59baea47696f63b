#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>

#include "runner/records/run_records.hpp"

namespace testrun {

// Results of finished tests: every worker sends, the runner alone receives. Shared by
// ownership, so a worker still running after the runner stopped reading can always send.
class ResultChannel {
 public:
  using Clock = std::chrono::steady_clock;

  ResultChannel() = default;
  // The receiver looks for a result for up to `look_for` before it sleeps.
  explicit ResultChannel(std::chrono::microseconds look_for) : look_for_(look_for) {}

  // Room for one result, made before its test starts: a worker short of memory must still be
  // able to send.
  class Slot {
   private:
    friend class ResultChannel;
    std::list<FinishedTest> node_ = std::list<FinishedTest>(1);
  };

  void send(FinishedTest finished);
  // Allocates nothing.
  void send(Slot slot, FinishedTest finished) noexcept;

  // Blocks until a result is there, or until `deadline` when one is given (nothing then).
  std::optional<FinishedTest> receive(std::optional<Clock::time_point> deadline);
  std::optional<FinishedTest> try_receive();

 private:
  FinishedTest take_received();

  const std::chrono::microseconds look_for_{0};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::list<FinishedTest> queue_;
  // Whether queue_ holds a result, to look at without the lock.
  std::atomic<bool> queued_{false};
  // Taken from queue_ all at once, so that the receiver locks once for all that have arrived;
  // the receiver's alone.
  std::list<FinishedTest> received_;
};

}  // namespace testrun
