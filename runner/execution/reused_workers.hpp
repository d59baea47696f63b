#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/execution/worker.hpp"

namespace testrun {

// Whether TESTRUN_REUSE_THREADS asks for reused workers ("1"; anything else keeps a new
// thread per test).
bool reuse_threads_from(const std::optional<std::string>& value) noexcept;

// Runs the tests on at most `most` long-lived workers, started as they are needed, instead of
// a new thread per test. Each takes its test's name for the test's duration; what a test sees
// that differs is only the thread: thread-local state outlives it. A worker still running a
// test when the starter goes (after a stop) finishes it and ends on its own.
class ReusedWorkerStarter final : public TestStarter {
 public:
  ReusedWorkerStarter(WorkerConfig config, std::size_t most, SpawnThread spawn = &::pthread_create);
  ~ReusedWorkerStarter() override;
  ReusedWorkerStarter(const ReusedWorkerStarter&) = delete;
  ReusedWorkerStarter& operator=(const ReusedWorkerStarter&) = delete;

  // Hands the test to an idle worker, or to a new one while there are fewer than `most`; the
  // handle is always null, as a worker has nothing to join once its result has arrived.
  std::unique_ptr<WorkerHandle> start(IndexedCase test,
                                      const std::shared_ptr<ResultChannel>& results) override;

  struct Shared;

 private:
  WorkerConfig config_;
  std::size_t most_;
  SpawnThread spawn_;
  std::shared_ptr<Shared> shared_;
  std::vector<pthread_t> workers_;
};

// The tests of one run on at most `most` long-lived workers that take their next test
// themselves, as soon as the runner allows it, so that the runner's thread only waits for
// results (run_self_served). Each worker takes its test's name for the test's duration; with
// fail-fast, one whose test fails stops the taking before it sends the result. Workers still
// in a test when this goes finish it and end on their own.
class SelfServingWorkers final : public SelfServedTests {
 public:
  // A result slot for every test is made here, on the caller's thread: a worker short of
  // memory must still be able to send.
  SelfServingWorkers(WorkerConfig config, std::vector<IndexedCase> tests,
                     std::shared_ptr<ResultChannel> results, bool fail_fast);
  ~SelfServingWorkers() override;
  SelfServingWorkers(const SelfServingWorkers&) = delete;
  SelfServingWorkers& operator=(const SelfServingWorkers&) = delete;

  // Starts up to `most` workers, fewer when there are fewer tests. False when the system
  // refused the first one for now (nothing is taken then); another refusal of the first is a
  // fatal failure, and a refusal of a later one leaves the run to those there are.
  bool start(std::size_t most, SpawnThread spawn = &::pthread_create);
  // The tests back, after start() started no worker.
  std::vector<IndexedCase> take_back() noexcept;

  std::optional<RunClock::TimePoint> taken_at(std::size_t position) override;
  void allow(std::size_t count) noexcept override;
  void stop() noexcept override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::vector<pthread_t> workers_;
};

}  // namespace testrun
