#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/scheduling/test_boundary.hpp"
#include "runner/threads/thread_start.hpp"

namespace testrun {

// The tests of one run on at most `most` long-lived workers instead of a new thread per test.
// Each worker takes the next test itself, in run order, as soon as the scheduler allows it, so
// that the runner's thread only waits for results; it takes the test's name when the test
// starts and keeps it until the next. What a test sees that differs is only the thread:
// thread-local state outlives it, but for thread_local objects with destructors, which go at
// the test's end, the worker then making way for a new one. A failed test that runs again (retries) goes to the next
// free worker ahead of the tests not started yet; with retries the workers stay until the
// run stops, as any test may still come back.
// Workers are started as allowed tests need them. While the system refuses even the first
// for now, allowed tests run on the calling thread instead, as with a new thread per test;
// another refusal of the first is a fatal failure, and a refusal of a later one leaves the run
// to those there are. With fail-fast and no retries, a worker whose test failed lets no test
// start after it: the scheduler stops the run on that result, and the worker is there first.
// Workers still in a test when this goes finish it and end on their own.
class ReusedWorkers final : public Executor {
 public:
  static constexpr ExecutorTraits traits{.gathers_result_lines = true, .results_follow_closely = true};

  // A result slot for every test is made here, on the caller's thread: a worker short of
  // memory must still be able to send.
  ReusedWorkers(WorkerConfig config, std::vector<IndexedCase> tests,
                std::shared_ptr<ResultChannel> results, std::size_t most, bool fail_fast,
                SpawnThread spawn = &::pthread_create);
  ~ReusedWorkers() override;
  ReusedWorkers(const ReusedWorkers&) = delete;
  ReusedWorkers& operator=(const ReusedWorkers&) = delete;

  void allow(std::size_t count) override;
  std::optional<RunClock::TimePoint> started_at(std::size_t position) override;
  void over_time_limit(std::size_t position, std::string_view test, const std::string& reason) override;
  // A worker has nothing to join once its result has arrived.
  void join(std::size_t position) override;
  void stop() noexcept override;
  // On the next free worker, as a test of its own: its thread state is put back and it gets a
  // new capture.
  bool rerun(std::size_t position) override;

  // Workers asleep until the scheduler allows the test they took.
  std::size_t waiting() const noexcept;

  struct Shared;

 private:
  void start_workers(std::size_t wanted);

  std::shared_ptr<Shared> shared_;
  std::size_t most_;
  SpawnThread spawn_;
  std::vector<pthread_t> workers_;
  std::size_t counted_ = 0;   // positions below were looked at by allow
  std::size_t runnable_ = 0;  // of those, the tests that are not ignored
  bool no_more_workers_ = false;
};

}  // namespace testrun
