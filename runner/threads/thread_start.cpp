/*
 * Runs a test on the calling thread, with that thread's state captured before and restored after,
 * and keeps the process's worker stack size in one atomic.
 */
#include "runner/threads/thread_start.hpp"

#include <atomic>
#include <utility>

#include "runner/options/run_settings.hpp"
#include "runner/threads/thread_state.hpp"

namespace testrun {

FinishedTest run_on_runner_thread(IndexedCase test, const WorkerConfig& config) {
  // Must be built before the test runs, since restore() puts back the floating-point environment
  // and signal mask read here.
  const FreshThreadState before;
  FinishedTest finished = run_in_process(std::move(test), config);
  before.restore();
  return finished;
}

void run_here(IndexedCase test, const WorkerConfig& config, ResultChannel& results) {
  results.send(run_on_runner_thread(std::move(test), config));
}

namespace {

std::atomic<std::size_t>& process_stack_size() {
  static std::atomic<std::size_t> size{default_worker_stack_size};
  return size;
}

}  // namespace

void set_worker_stack_size(std::size_t size) {
  // Clamped before it is stored: asking for 0 bytes stores the least usable size.
  process_stack_size().store(usable_stack_size(size), std::memory_order_relaxed);
}

std::size_t worker_stack_size() { return process_stack_size().load(std::memory_order_relaxed); }

}  // namespace testrun
