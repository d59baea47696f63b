#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/scheduling/scheduler.hpp"
#include "runner/scheduling/test_boundary.hpp"
#include "runner/threads/stack_pool.hpp"
#include "runner/threads/thread_start.hpp"

namespace testrun {

// Runs each test on a thread of its own, named after the test, on a stack from its pool. A
// refusal for now (EAGAIN, or no memory for a stack) runs the test on the calling thread
// instead; any other refusal is a fatal failure. Threads still running when it goes are left
// to finish on their own.
class NewThreadPerTest final : public Executor {
 public:
  static constexpr ExecutorTraits traits{};

  NewThreadPerTest(WorkerConfig config, std::vector<IndexedCase> tests,
                   std::shared_ptr<ResultChannel> results, SpawnThread spawn = &::pthread_create);
  ~NewThreadPerTest() override;
  NewThreadPerTest(const NewThreadPerTest&) = delete;
  NewThreadPerTest& operator=(const NewThreadPerTest&) = delete;

  void allow(std::size_t count) override;
  std::optional<RunClock::TimePoint> started_at(std::size_t position) override;
  void join(std::size_t position) override;
  void stop() noexcept override;
  bool rerun(std::size_t position) override;
  void over_time_limit(std::size_t position, std::string_view test, const std::string& reason) override;

 private:
  struct Started {
    pthread_t thread{};
    ThreadStack stack;
    RunClock::TimePoint at;
    bool joinable = false;  // false too for a test run on the calling thread
  };
  void start(std::size_t position);

  std::shared_ptr<const WorkerConfig> config_;  // one copy for all of its threads
  std::vector<IndexedCase> tests_;  // each moved out as it starts
  std::shared_ptr<ResultChannel> results_;
  SpawnThread spawn_;
  StackPool stacks_;
  std::vector<Started> started_;  // by position, up to allowed_
  std::size_t allowed_ = 0;
  bool stopped_ = false;
};

}  // namespace testrun
