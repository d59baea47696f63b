#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "runner/execution/records/run_records.hpp"

namespace testrun {

// Results of finished tests: every worker sends, the runner alone receives. Shared by
// ownership, so a worker still running after the runner stopped reading can always send.
class ResultChannel {
 public:
  using Clock = std::chrono::steady_clock;

  void send(FinishedTest finished);

  // Blocks until a result is there, or until `deadline` when one is given (nothing then).
  std::optional<FinishedTest> receive(std::optional<Clock::time_point> deadline);
  std::optional<FinishedTest> try_receive();

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<FinishedTest> queue_;
};

}  // namespace testrun
