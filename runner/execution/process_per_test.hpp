#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runner/execution/isolation.hpp"
#include "runner/execution/scheduler.hpp"
#include "runner/execution/worker.hpp"

namespace testrun {

struct ChildState;

// How a child process ended, as waitpid told it.
struct ChildEnding {
  bool signalled = false;
  int code = 0;  // the signal, or the exit status
};

// The message of a test whose process ended before it could send its result.
std::string ended_without_result(const ChildEnding& ending);

// The result a child sends its parent, without what the parent knows already (the test) or
// reads itself (the output).
std::string encode_result(const FinishedTest& finished);
// Nothing when `bytes` is not a whole result: the child died while it wrote.
std::optional<FinishedTest> decode_result(std::string_view bytes);

// Runs each test alone in a child process forked from the calling thread, in a process group
// of its own. The child's descriptors 1 and 2 go into an anonymous file (capture on), so that
// everything the process writes, by any means, is the test's output. A child that ends without
// a result fails the test with how it ended; one over its time limit gets SIGTERM, then
// SIGKILL after a grace. Each running child has a thread here that waits for it.
class ProcessPerTest final : public Executor {
 public:
  ProcessPerTest(WorkerConfig config, std::vector<IndexedCase> tests,
                 std::shared_ptr<ResultChannel> results, std::optional<TimeLimit> limit);
  // Children still running are killed.
  ~ProcessPerTest() override;
  ProcessPerTest(const ProcessPerTest&) = delete;
  ProcessPerTest& operator=(const ProcessPerTest&) = delete;

  void allow(std::size_t count) override;
  std::optional<RunClock::TimePoint> started_at(std::size_t position) override;
  bool join(std::size_t position) override;
  void stop() noexcept override;

 private:
  struct Child {
    pid_t pid = 0;
    RunClock::TimePoint at;
    std::thread waiter;
  };
  void start(std::size_t position);

  WorkerConfig config_;
  std::vector<IndexedCase> tests_;  // each moved out as it starts
  std::shared_ptr<ResultChannel> results_;
  std::optional<TimeLimit> limit_;
  std::vector<Child> children_;  // by position, up to allowed_
  std::vector<std::shared_ptr<ChildState>> states_;  // of the children started
  std::size_t allowed_ = 0;
  bool stopped_ = false;
};

}  // namespace testrun
