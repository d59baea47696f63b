#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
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

}  // namespace testrun
