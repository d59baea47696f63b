/*
 * Gives each test that is not ignored a thread and keeps one entry per position, where later calls
 * find the thread, its start time and its stack. allow() opens positions in order; start() packs
 * the test into a task that worker_main takes over. join() waits for the thread and only then
 * hands its stack back for another test.
 */
#include "runner/threads/new_thread_per_test.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "runner/ending/crash_hook.hpp"
#include "runner/ending/signal_stack.hpp"
#include "runner/notice/failure.hpp"
#include "runner/scheduling/thread_end.hpp"

namespace testrun {
namespace {

// The shared pointers keep the config and the channel alive for a thread that was detached when
// the executor went.
struct WorkerTask {
  IndexedCase test;
  std::shared_ptr<const WorkerConfig> config;
  std::shared_ptr<ResultChannel> results;
  ThreadStack stack;
  ResultChannel::Slot slot{};
};

// In the stack's mapping, which outlives the thread and goes to the next one; also left by a
// thread that its test ends.
class PooledSignalStack {
 public:
  explicit PooledSignalStack(const ThreadStack& stack) noexcept {
    install_thread_signal_stack(stack.signal_stack, stack.signal_stack_size);
  }
  ~PooledSignalStack() { remove_thread_signal_stack(); }
  PooledSignalStack(const PooledSignalStack&) = delete;
  PooledSignalStack& operator=(const PooledSignalStack&) = delete;
};

void* worker_main(void* argument) {
  std::unique_ptr<WorkerTask> task(static_cast<WorkerTask*>(argument));
  // Declared after the task, so it is undone first: the signal stack is out of use before the
  // thread ends and join() lets the mapping go to another one.
  const PooledSignalStack signal_stack(task->stack);
  const ThreadOfOneTest ends_with_its_test;
  run_test_on_this_thread(std::move(task->test), *task->config, *task->results,
                          std::move(task->slot));
  return nullptr;
}

}  // namespace

NewThreadPerTest::NewThreadPerTest(WorkerConfig config, std::vector<IndexedCase> tests,
                                   std::shared_ptr<ResultChannel> results, SpawnThread spawn)
    : config_(std::make_shared<const WorkerConfig>(std::move(config))),
      tests_(std::move(tests)),
      results_(std::move(results)),
      spawn_(spawn),
      // The system's minimum stays the floor, whatever the variable asks for.
      stacks_(std::max<std::size_t>(worker_stack_size(), PTHREAD_STACK_MIN), signal_stack_size()) {
  started_.reserve(tests_.size());
}

// A thread not joined keeps its stack for good.
NewThreadPerTest::~NewThreadPerTest() {
  for (const Started& started : started_) {
    if (started.joinable) ::pthread_detach(started.thread);
  }
}

// `count` is a total, not an increment: after allow(3), allow(5) opens positions 3 and 4. A total
// no higher than an earlier one opens nothing.
void NewThreadPerTest::allow(std::size_t count) {
  count = std::min(count, tests_.size());
  while (!stopped_ && allowed_ < count) {
    const std::size_t position = allowed_++;
    // Ignored tests get an entry too, which keeps started_ indexed by position.
    started_.emplace_back();
    const IndexedCase& test = tests_[position];
    if (!test.test.desc.ignore && !config_->force_ignore) start(position);
  }
}

void NewThreadPerTest::start(std::size_t position) {
  Started& started = started_[position];
  started.at = std::chrono::steady_clock::now();
  // With retries the list keeps the test, because rerun() starts the same position again.
  auto task = std::make_unique<WorkerTask>(WorkerTask{
      config_->rerun_failures ? tests_[position] : std::move(tests_[position]), config_, results_, {}});
  int refused = EAGAIN;  // as the C library answers when it has no memory for a stack
  if (const std::optional<ThreadStack> stack = stacks_.acquire()) {
    task->stack = *stack;
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstack(&attributes, stack->base, stack->size);
    refused = spawn_(&started.thread, &attributes, &worker_main, task.get());
    ::pthread_attr_destroy(&attributes);
    // The thread may have freed the task already, so the pointer is let go without being read.
    // After a refusal the task still owns the test, which run_here needs below.
    if (refused == 0) {
      (void)task.release();  // the thread owns it now
      started.stack = *stack;
      started.joinable = true;
      return;
    }
    stacks_.release(*stack);
  }
  if (refused == EAGAIN) {
    run_here(std::move(task->test), *config_, *results_);
    return;
  }
  raise_failure("failed to spawn thread to run test: " +
                std::system_category().message(refused));
}

std::optional<RunClock::TimePoint> NewThreadPerTest::started_at(std::size_t position) {
  if (position >= started_.size()) return std::nullopt;
  return started_[position].at;
}

void NewThreadPerTest::join(std::size_t position) {
  Started& started = started_.at(position);
  if (!started.joinable) return;
  // Cleared first, so that a second call returns at once instead of joining the same thread twice.
  started.joinable = false;
  ::pthread_join(started.thread, nullptr);
  stacks_.release(started.stack);
}

void NewThreadPerTest::stop() noexcept { stopped_ = true; }

void NewThreadPerTest::over_time_limit(std::size_t position, std::string_view test, const std::string& reason) {
  const Started& started = started_.at(position);
  // A test on the runner's own thread cannot be stopped from here.
  if (started.joinable) end_process_over_time_limit(started.thread, test, reason.c_str());
}

bool NewThreadPerTest::rerun(std::size_t position) {
  if (stopped_ || !config_->rerun_failures) return false;
  // This overwrites the position's entry, handle and stack included, so the earlier thread must
  // have been joined.
  start(position);
  return true;
}

}  // namespace testrun
