#include "runner/threads/reused_workers.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "runner/ending/crash_hook.hpp"
#include "runner/ending/signal_stack.hpp"
#include "runner/notice/failure.hpp"
#include "runner/scheduling/thread_end.hpp"
#include "runner/threads/thread_start.hpp"
#include "runner/threads/thread_state.hpp"

namespace testrun {

struct ReusedWorkers::Shared {
  Shared(WorkerConfig worker_config, std::vector<IndexedCase> run_list,
         std::shared_ptr<ResultChannel> channel, bool stop_on_failure)
      : config(std::move(worker_config)), tests(std::move(run_list)), results(std::move(channel)),
        fail_fast(stop_on_failure), slots(tests.size()), started_at(tests.size()),
        runs_on(tests.size()) {}

  bool is_ignored(std::size_t position) const noexcept {
    return tests[position].test.desc.ignore || config.force_ignore;
  }

  // The position of the next test, or nothing once all are taken or the taking stopped.
  // One atomic step, so that no test is taken after stop() has returned.
  std::optional<std::size_t> take() noexcept {
    const std::uint64_t next = next_and_stop.fetch_add(1);
    if ((next & stopped) != 0 || next >= tests.size()) return std::nullopt;
    return static_cast<std::size_t>(next);
  }
  std::uint64_t untaken() const noexcept { return next_and_stop.load() & ~stopped; }

  // The position of the next allowed test, or nothing while there is none or once the taking
  // stopped. One atomic step, so that no test is taken after stop() has returned.
  std::optional<std::size_t> take_allowed() noexcept {
    std::uint64_t next = next_and_stop.load();
    while ((next & stopped) == 0 && next < allowed.load() && next < tests.size()) {
      if (next_and_stop.compare_exchange_weak(next, next + 1)) return static_cast<std::size_t>(next);
    }
    return std::nullopt;
  }
  bool allowed_untaken() const noexcept {
    const std::uint64_t next = next_and_stop.load();
    return (next & stopped) == 0 && next < allowed.load() && next < tests.size();
  }
  bool all_taken() const noexcept { return untaken() >= tests.size(); }

  // Never lowers what a stop raised. Wakes one sleeping worker at most: a worker that takes
  // a test wakes the next one while allowed tests are left, so that the runner's thread does
  // not pay for every wake-up.
  void allow(std::size_t count) noexcept {
    std::size_t now = allowed.load();
    while (now < count && !allowed.compare_exchange_weak(now, count)) {
    }
    wake_one();
  }
  // After a change a sleeping worker waits for: the change first, then the bump.
  void wake_one() noexcept {
    wake.fetch_add(1);
    if (sleeping.load() > 0) wake.notify_one();
  }
  // Called by a worker that took a test.
  void pass_wake_on() noexcept {
    if (sleeping.load() > 0 && (allowed_untaken() || rerun_waiting())) wake_one();
  }

  // The test at `position` runs again on the next free worker, with a new result slot.
  void post_rerun(std::size_t position) {
    slots[position] = ResultChannel::Slot();
    started_at[position].store(0, std::memory_order_relaxed);
    {
      const std::lock_guard<std::mutex> hold(rerun_lock);
      reruns.push_back(position);
      reruns_posted.fetch_add(1);
    }
    wake_one();
  }
  // A posted rerun for the calling worker, unless the taking stopped.
  std::optional<std::size_t> take_rerun() {
    if (!rerun_waiting() || is_stopped()) return std::nullopt;
    const std::lock_guard<std::mutex> hold(rerun_lock);
    if (reruns.empty() || is_stopped()) return std::nullopt;
    const std::size_t position = reruns.front();
    reruns.pop_front();
    reruns_taken.fetch_add(1);
    return position;
  }
  bool rerun_waiting() const noexcept { return reruns_posted.load() != reruns_taken.load(); }

  // Also wakes every sleeping worker: they end.
  void stop() noexcept {
    next_and_stop.fetch_or(stopped);
    allowed.store(std::numeric_limits<std::size_t>::max());
    wake.fetch_add(1);
    if (sleeping.load() > 0) wake.notify_all();
  }
  bool is_stopped() const noexcept { return (next_and_stop.load() & stopped) != 0; }

  // Waits until an allowed test is left to take or a rerun is posted; false once the taking
  // stopped, or when all tests are taken and none can come back. A worker looks for a while
  // before it sleeps: with short tests the scheduler allows the next one within
  // microseconds, and then nobody needs waking.
  bool wait_for_work() noexcept {
    const auto over = [&] { return is_stopped() || (!config.rerun_failures && all_taken()); };
    const auto ready = [&] { return over() || allowed_untaken() || rerun_waiting(); };
    constexpr std::chrono::microseconds look_for{100};
    const auto until = std::chrono::steady_clock::now() + look_for;
    // Yielding, so that a look never keeps the runner's thread from its core.
    while (!ready() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    while (!ready()) {
      // Counted before the last look, so that a change either sees the sleeper or is seen.
      sleeping.fetch_add(1);
      const std::uint32_t seen = wake.load();
      if (!ready()) wake.wait(seen);
      sleeping.fetch_sub(1);
    }
    return !over();
  }

  void note_start(std::size_t position) noexcept {
    runs_on[position].store(::pthread_self(), std::memory_order_relaxed);
    started_at[position].store(std::chrono::steady_clock::now().time_since_epoch().count(),
                               std::memory_order_release);
  }

  static constexpr std::uint64_t stopped = std::uint64_t{1} << 63;

  const WorkerConfig config;
  std::vector<IndexedCase> tests;  // a worker moves its test out
  const std::shared_ptr<ResultChannel> results;
  const bool fail_fast;
  std::vector<ResultChannel::Slot> slots;  // by position
  // steady_clock ticks, 0 while not noted
  std::vector<std::atomic<RunClock::TimePoint::rep>> started_at;
  std::vector<std::atomic<pthread_t>> runs_on;  // the thread of each started test
  std::atomic<std::uint64_t> next_and_stop{0};
  std::atomic<std::size_t> allowed{0};   // positions below may start
  std::atomic<std::size_t> sleeping{0};  // workers waiting for `wake` to change
  std::atomic<std::uint32_t> wake{0};    // bumped by every change a sleeping worker waits for
  std::atomic<std::size_t> busy{0};      // workers between a look for a test and its result
  std::mutex rerun_lock;
  std::deque<std::size_t> reruns;  // positions to run again, oldest first
  std::atomic<std::size_t> reruns_posted{0};
  std::atomic<std::size_t> reruns_taken{0};
};

namespace {

using Shared = ReusedWorkers::Shared;

void serve(Shared& shared, std::size_t position, WorkerThread& thread) {
  const auto send = [&](FinishedTest&& finished) {
    // With retries only the scheduler knows whether a failure was the last attempt.
    if (shared.fail_fast && !shared.config.rerun_failures && finished.outcome.counts_as_failure()) {
      shared.stop();
    }
    shared.results->send(std::move(shared.slots[position]), std::move(finished));
  };
  const ThreadEndDelivery on_thread_end(send);
  IndexedCase& test = shared.tests[position];
  FinishedTest finished = shared.config.rerun_failures
                              ? run_named_on_this_thread(test, shared.config, &thread)
                              : run_named_on_this_thread(std::move(test), shared.config, &thread);
  send(std::move(finished));
}

void* worker_main(void* argument);

// A worker that its test ended (pthread_exit, pthread_cancel) leaves a new one in its place,
// detached, so that the run keeps its workers; so does one that makes way for a new one.
class ReplacedWhenEnded {
 public:
  explicit ReplacedWhenEnded(const std::shared_ptr<Shared>& shared) noexcept : shared_(shared) {}
  ~ReplacedWhenEnded() {
    if (!returned_) (void)start_replacement();
  }
  ReplacedWhenEnded(const ReplacedWhenEnded&) = delete;
  ReplacedWhenEnded& operator=(const ReplacedWhenEnded&) = delete;

  void returned() noexcept { returned_ = true; }
  // Starts the new worker now; false when the system refused it, and the caller must go on.
  bool hand_over() noexcept {
    returned_ = start_replacement();
    return returned_;
  }

 private:
  bool start_replacement() noexcept {
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, worker_stack_size());
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* argument = new (std::nothrow) std::shared_ptr<Shared>(shared_);
    pthread_t worker{};
    const bool started =
        argument != nullptr && ::pthread_create(&worker, &attributes, &worker_main, argument) == 0;
    if (!started) delete argument;
    ::pthread_attr_destroy(&attributes);
    return started;
  }

  const std::shared_ptr<Shared>& shared_;
  bool returned_ = false;
};

void* worker_main(void* argument) {
  const std::shared_ptr<Shared> shared = std::move(*static_cast<std::shared_ptr<Shared>*>(argument));
  delete static_cast<std::shared_ptr<Shared>*>(argument);
  ReplacedWhenEnded replaced(shared);
  const AltSignalStack signal_stack;
  const FreshThreadState fresh;
  const ReusedWorkerThread reused;
  WorkerThread thread;
  const auto run = [&](std::size_t position) {
    shared->note_start(position);
    fresh.restore();
    serve(*shared, position, thread);
  };
  for (;;) {
    // Counted busy before the look: the owner that stops and then finds nobody busy knows
    // that no worker will take another test.
    shared->busy.fetch_add(1);
    std::optional<std::size_t> position = shared->take_rerun();
    if (!position) position = shared->take_allowed();
    if (position) {
      shared->pass_wake_on();
      if (!shared->is_ignored(*position)) run(*position);  // an ignored one the scheduler reports
      shared->busy.fetch_sub(1);
      // The test's thread_local objects went with it and would never be made again here. Should
      // no new worker start, this one goes on: only a test that uses those objects again is hurt.
      if (thread_locals_destroyed() && replaced.hand_over()) return nullptr;
      continue;
    }
    shared->busy.fetch_sub(1);
    if (!shared->wait_for_work()) break;
  }
  destroy_thread_locals_of_worker();
  replaced.returned();
  return nullptr;
}

}  // namespace

ReusedWorkers::ReusedWorkers(WorkerConfig config, std::vector<IndexedCase> tests,
                             std::shared_ptr<ResultChannel> results, std::size_t most,
                             bool fail_fast, SpawnThread spawn)
    : shared_(std::make_shared<Shared>(std::move(config), std::move(tests), std::move(results),
                                       fail_fast)),
      most_(std::max<std::size_t>(most, 1)), spawn_(spawn) {
  workers_.reserve(std::min(most_, shared_->tests.size()));
}

ReusedWorkers::~ReusedWorkers() {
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

void ReusedWorkers::allow(std::size_t count) {
  Shared& shared = *shared_;
  count = std::min(count, shared.tests.size());
  for (; counted_ < count; ++counted_) {
    if (!shared.is_ignored(counted_)) ++runnable_;
  }
  shared.allow(count);
  start_workers(std::min(most_, runnable_));
  if (!workers_.empty()) return;
  // No worker to take them: the runner's thread is the only one taking.
  while (!shared.is_stopped() && shared.untaken() < count) {
    const std::optional<std::size_t> position = shared.take();
    if (!position) break;
    if (shared.is_ignored(*position)) continue;
    shared.note_start(*position);
    IndexedCase& test = shared.tests[*position];
    shared.results->send(std::move(shared.slots[*position]),
                         shared.config.rerun_failures ? run_on_runner_thread(test, shared.config)
                                                      : run_on_runner_thread(std::move(test), shared.config));
  }
}

void ReusedWorkers::start_workers(std::size_t wanted) {
  if (no_more_workers_ || workers_.size() >= wanted) return;
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes,
                              std::max<std::size_t>(worker_stack_size(), PTHREAD_STACK_MIN));
  int refused = 0;
  while (workers_.size() < wanted) {
    auto* argument = new std::shared_ptr<Shared>(shared_);
    pthread_t worker{};
    refused = spawn_(&worker, &attributes, &worker_main, argument);
    if (refused != 0) {
      delete argument;
      break;
    }
    workers_.push_back(worker);
  }
  ::pthread_attr_destroy(&attributes);
  if (refused == 0) return;
  // With a worker there, the run is left to those there are; without, the next allowed test
  // tries again.
  if (!workers_.empty()) {
    no_more_workers_ = true;
    return;
  }
  if (refused == EAGAIN) return;
  raise_failure("failed to spawn thread to run test: " + std::system_category().message(refused));
}

std::optional<RunClock::TimePoint> ReusedWorkers::started_at(std::size_t position) {
  const RunClock::TimePoint::rep ticks = shared_->started_at.at(position).load(std::memory_order_acquire);
  if (ticks == 0) return std::nullopt;
  return RunClock::TimePoint(RunClock::TimePoint::duration(ticks));
}

void ReusedWorkers::join(std::size_t /*position*/) {}

bool ReusedWorkers::rerun(std::size_t position) {
  Shared& shared = *shared_;
  if (shared.is_stopped() || !shared.config.rerun_failures) return false;
  if (workers_.empty()) {
    // As in allow: the runner's thread is the only one taking.
    shared.note_start(position);
    shared.results->send(run_on_runner_thread(shared.tests[position], shared.config));
    return true;
  }
  shared.post_rerun(position);
  return true;
}

void ReusedWorkers::stop() noexcept { shared_->stop(); }

std::size_t ReusedWorkers::waiting() const noexcept { return shared_->sleeping.load(); }

void ReusedWorkers::over_time_limit(std::size_t position, std::string_view test, const std::string& reason) {
  if (!started_at(position)) return;
  const pthread_t thread = shared_->runs_on.at(position).load(std::memory_order_relaxed);
  // A test on the runner's own thread cannot be stopped from here.
  if (!::pthread_equal(thread, ::pthread_self())) end_process_over_time_limit(thread, test, reason.c_str());
}

}  // namespace testrun
