#include "runner/execution/reused_workers.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "runner/execution/crash_hook.hpp"
#include "runner/execution/thread_end.hpp"
#include "runner/execution/thread_state.hpp"
#include "runner/notice/failure.hpp"

namespace testrun {

struct ReusedWorkerStarter::Shared {
  struct Task {
    IndexedCase test;
    std::shared_ptr<ResultChannel> results;
    ResultChannel::Slot slot;
  };

  explicit Shared(WorkerConfig worker_config) : config(std::move(worker_config)) {}

  // The next task, or nothing once the starter has gone and the queue is empty. A worker
  // looks for a while before it sleeps: with short tests the next one comes within
  // microseconds, and then the runner's thread need not wake anybody.
  std::optional<Task> next() {
    constexpr std::chrono::microseconds look_for{50};
    spinning.fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + look_for;
    // Yielding, so that a look never keeps the runner's thread from its core.
    while (queued.load(std::memory_order_relaxed) == 0 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    spinning.fetch_sub(1);
    std::unique_lock<std::mutex> lock(mutex);
    while (queue.empty() && !closing) {
      ++sleeping;
      work.wait(lock);
      --sleeping;
    }
    if (queue.empty()) return std::nullopt;
    Task task = std::move(queue.front());
    queue.pop_front();
    queued.fetch_sub(1, std::memory_order_relaxed);
    ++busy;
    return task;
  }

  void done() {
    const std::lock_guard<std::mutex> lock(mutex);
    --busy;
  }

  const WorkerConfig config;
  std::mutex mutex;
  std::condition_variable work;
  std::deque<Task> queue;
  std::atomic<std::size_t> queued{0};    // queue.size(), for the look before sleeping
  std::atomic<std::size_t> spinning{0};  // workers looking for a task without the lock
  std::size_t sleeping = 0;
  std::size_t busy = 0;
  bool closing = false;
};

namespace {

constexpr const char* idle_name = "testrun worker";

using Shared = ReusedWorkerStarter::Shared;

// A worker that its test ended (pthread_exit, pthread_cancel) leaves a new one in its place,
// detached, so that the run keeps its workers.
template <class State>
class ReplacedWhenEnded {
 public:
  ReplacedWhenEnded(void* (*main)(void*), const std::shared_ptr<State>& shared) noexcept
      : main_(main), shared_(shared) {}
  ~ReplacedWhenEnded() {
    if (returned_) return;
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, worker_stack_size());
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* argument = new (std::nothrow) std::shared_ptr<State>(shared_);
    pthread_t worker{};
    if (argument != nullptr && ::pthread_create(&worker, &attributes, main_, argument) != 0) delete argument;
    ::pthread_attr_destroy(&attributes);
  }
  ReplacedWhenEnded(const ReplacedWhenEnded&) = delete;
  ReplacedWhenEnded& operator=(const ReplacedWhenEnded&) = delete;

  void returned() noexcept { returned_ = true; }

 private:
  void* (*main_)(void*);
  const std::shared_ptr<State>& shared_;
  bool returned_ = false;
};

void* reused_worker_main(void* argument) {
  const std::shared_ptr<Shared> shared = std::move(*static_cast<std::shared_ptr<Shared>*>(argument));
  delete static_cast<std::shared_ptr<Shared>*>(argument);
  ReplacedWhenEnded<Shared> replaced(&reused_worker_main, shared);
  const AltSignalStack signal_stack;
  const FreshThreadState fresh;
  ::pthread_setname_np(::pthread_self(), idle_name);
  while (std::optional<Shared::Task> task = shared->next()) {
    fresh.restore();
    run_test_on_this_thread(std::move(task->test), shared->config, *task->results,
                            std::move(task->slot));
    ::pthread_setname_np(::pthread_self(), idle_name);
    shared->done();
  }
  destroy_thread_locals_of_worker();
  replaced.returned();
  return nullptr;
}

}  // namespace

bool reuse_threads_from(const std::optional<std::string>& value) noexcept {
  return value == "1";
}

ReusedWorkerStarter::ReusedWorkerStarter(WorkerConfig config, std::size_t most, SpawnThread spawn)
    : config_(config), most_(std::max<std::size_t>(most, 1)), spawn_(spawn),
      shared_(std::make_shared<Shared>(std::move(config))) {
  workers_.reserve(most_);
}

ReusedWorkerStarter::~ReusedWorkerStarter() {
  bool all_idle = false;
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->closing = true;
    all_idle = shared_->busy == 0 && shared_->queue.empty();
  }
  shared_->work.notify_all();
  // Idle workers end at once; one still in a test (after a stop) is left to finish it.
  for (const pthread_t worker : workers_) {
    if (all_idle) {
      ::pthread_join(worker, nullptr);
    } else {
      ::pthread_detach(worker);
    }
  }
}

std::unique_ptr<WorkerHandle> ReusedWorkerStarter::start(
    IndexedCase test, const std::shared_ptr<ResultChannel>& results) {
  if (test.test.desc.ignore || config_.force_ignore) {
    results->send(ignored_result(std::move(test)));
    return nullptr;
  }
  bool wake = false;
  bool another = false;
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->queue.push_back(Shared::Task{std::move(test), results, ResultChannel::Slot()});
    shared_->queued.fetch_add(1, std::memory_order_relaxed);
    wake = shared_->sleeping > 0;
    another = !wake && workers_.size() < most_ &&
              shared_->queue.size() > shared_->spinning.load(std::memory_order_relaxed);
  }
  if (wake) shared_->work.notify_one();
  if (!another) return nullptr;

  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, std::max<std::size_t>(worker_stack_size(), PTHREAD_STACK_MIN));
  auto* argument = new std::shared_ptr<Shared>(shared_);
  pthread_t worker{};
  const int refused = spawn_(&worker, &attributes, &reused_worker_main, argument);
  ::pthread_attr_destroy(&attributes);
  if (refused == 0) {
    workers_.push_back(worker);
    return nullptr;
  }
  delete argument;
  if (!workers_.empty()) {
    // Refused for now: a worker there is takes the test.
    if (refused == EAGAIN) return nullptr;
  } else if (refused == EAGAIN) {
    // With no worker at all the test runs here, as it would in the default mode.
    std::optional<Shared::Task> task;
    {
      const std::lock_guard<std::mutex> lock(shared_->mutex);
      task.emplace(std::move(shared_->queue.back()));
      shared_->queue.pop_back();
      shared_->queued.fetch_sub(1, std::memory_order_relaxed);
    }
    results->send(std::move(task->slot), run_in_process(std::move(task->test), config_));
    return nullptr;
  }
  raise_failure("failed to spawn thread to run test: " + std::system_category().message(refused));
}

}  // namespace testrun

namespace testrun {

struct SelfServingWorkers::Shared {
  Shared(WorkerConfig worker_config, std::vector<IndexedCase> run_list,
         std::shared_ptr<ResultChannel> channel, bool stop_on_failure)
      : config(std::move(worker_config)), tests(std::move(run_list)), results(std::move(channel)),
        fail_fast(stop_on_failure), slots(tests.size()), taken_at(tests.size()) {}

  // The position of the next test, or nothing once all are taken or the taking stopped.
  // One atomic step, so that no test is taken after stop() has returned.
  std::optional<std::size_t> take() noexcept {
    const std::uint64_t next = next_and_stop.fetch_add(1);
    if ((next & stopped) != 0 || next >= tests.size()) return std::nullopt;
    return static_cast<std::size_t>(next);
  }
  // Never lowers what a stop raised.
  void allow(std::size_t count) noexcept {
    std::size_t now = allowed.load();
    while (now < count && !allowed.compare_exchange_weak(now, count)) {
    }
    allowed.notify_all();
  }
  // Also wakes the workers that wait to start a test: they end without starting it.
  void stop() noexcept {
    next_and_stop.fetch_or(stopped);
    allow(std::numeric_limits<std::size_t>::max());
  }
  bool is_stopped() const noexcept { return (next_and_stop.load() & stopped) != 0; }

  // Waits until the test at `position` may start; false when the taking stopped meanwhile. A
  // worker looks for a while before it sleeps: with short tests the runner allows the next
  // one within microseconds, and then nobody needs waking.
  bool wait_until_allowed(std::size_t position) noexcept {
    constexpr std::chrono::microseconds look_for{100};
    const auto until = std::chrono::steady_clock::now() + look_for;
    std::size_t seen = allowed.load();
    // Yielding, so that a look never keeps the runner's thread from its core.
    while (seen <= position && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
      seen = allowed.load();
    }
    while (seen <= position && !is_stopped()) {
      allowed.wait(seen);
      seen = allowed.load();
    }
    return !is_stopped();
  }

  static constexpr std::uint64_t stopped = std::uint64_t{1} << 63;

  const WorkerConfig config;
  std::vector<IndexedCase> tests;  // a worker moves its test out
  const std::shared_ptr<ResultChannel> results;
  const bool fail_fast;
  std::vector<ResultChannel::Slot> slots;  // by position
  // steady_clock ticks, 0 while not noted
  std::vector<std::atomic<RunClock::TimePoint::rep>> taken_at;
  std::atomic<std::uint64_t> next_and_stop{0};
  std::atomic<std::size_t> allowed{0};  // positions below may start
  std::atomic<std::size_t> busy{0};  // workers between a look for a test and its result
};

namespace {

using Served = SelfServingWorkers::Shared;

bool is_ignored(const Served& shared, std::size_t position) noexcept {
  return shared.tests[position].test.desc.ignore || shared.config.force_ignore;
}

void serve(Served& shared, std::size_t position) {
  IndexedCase& test = shared.tests[position];
  ResultChannel::Slot& slot = shared.slots[position];
  const auto send = [&](FinishedTest&& finished) {
    if (shared.fail_fast && finished.outcome.counts_as_failure()) shared.stop();
    shared.results->send(std::move(slot), std::move(finished));
  };
  const ThreadEndDelivery on_thread_end(send);
  FinishedTest finished = run_named_on_this_thread(std::move(test), shared.config);
  ::pthread_setname_np(::pthread_self(), idle_name);
  send(std::move(finished));
}

void* self_serving_main(void* argument) {
  const std::shared_ptr<Served> shared = std::move(*static_cast<std::shared_ptr<Served>*>(argument));
  delete static_cast<std::shared_ptr<Served>*>(argument);
  ReplacedWhenEnded<Served> replaced(&self_serving_main, shared);
  const AltSignalStack signal_stack;
  const FreshThreadState fresh;
  ::pthread_setname_np(::pthread_self(), idle_name);
  for (;;) {
    // Counted busy before the look: the owner that stops and then finds nobody busy knows
    // that no worker will take another test.
    shared->busy.fetch_add(1);
    const std::optional<std::size_t> position = shared->take();
    if (position && is_ignored(*shared, *position)) {
      shared->busy.fetch_sub(1);
      continue;  // the runner reports it
    }
    if (!position || !shared->wait_until_allowed(*position)) {
      shared->busy.fetch_sub(1);
      break;
    }
    shared->taken_at[*position].store(std::chrono::steady_clock::now().time_since_epoch().count(),
                                      std::memory_order_release);
    fresh.restore();
    serve(*shared, *position);
    shared->busy.fetch_sub(1);
  }
  destroy_thread_locals_of_worker();
  replaced.returned();
  return nullptr;
}

}  // namespace

SelfServingWorkers::SelfServingWorkers(WorkerConfig config, std::vector<IndexedCase> tests,
                                       std::shared_ptr<ResultChannel> results, bool fail_fast)
    : shared_(std::make_shared<Shared>(std::move(config), std::move(tests), std::move(results),
                                       fail_fast)) {}

SelfServingWorkers::~SelfServingWorkers() {
  shared_->stop();
  // Nobody busy after the stop: every worker has ended its loop or will at its next look.
  const bool all_idle = shared_->busy.load() == 0;
  for (const pthread_t worker : workers_) {
    if (all_idle) {
      ::pthread_join(worker, nullptr);
    } else {
      ::pthread_detach(worker);
    }
  }
}

bool SelfServingWorkers::start(std::size_t most, SpawnThread spawn) {
  const std::size_t count = std::min(std::max<std::size_t>(most, 1), shared_->tests.size());
  workers_.reserve(count);
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes,
                              std::max<std::size_t>(worker_stack_size(), PTHREAD_STACK_MIN));
  int refused = 0;
  while (workers_.size() < count) {
    auto* argument = new std::shared_ptr<Shared>(shared_);
    pthread_t worker{};
    refused = spawn(&worker, &attributes, &self_serving_main, argument);
    if (refused != 0) {
      delete argument;
      break;
    }
    workers_.push_back(worker);
  }
  ::pthread_attr_destroy(&attributes);
  if (!workers_.empty() || count == 0) return true;
  if (refused == EAGAIN) return false;
  raise_failure("failed to spawn thread to run test: " + std::system_category().message(refused));
}

std::vector<IndexedCase> SelfServingWorkers::take_back() noexcept {
  return std::move(shared_->tests);
}


std::optional<RunClock::TimePoint> SelfServingWorkers::taken_at(std::size_t position) {
  const RunClock::TimePoint::rep ticks = shared_->taken_at.at(position).load(std::memory_order_acquire);
  if (ticks == 0) return std::nullopt;
  return RunClock::TimePoint(RunClock::TimePoint::duration(ticks));
}

void SelfServingWorkers::allow(std::size_t count) noexcept { shared_->allow(count); }

void SelfServingWorkers::stop() noexcept { shared_->stop(); }

}  // namespace testrun
