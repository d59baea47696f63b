#include "runner/ending/running_tests.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <csignal>
#include <ctime>

#include "runner/capture/capture.hpp"
#include "runner/ending/hooks.hpp"

namespace testrun {
namespace hooks {

std::atomic<pid_t> ending_thread{0};
std::atomic<const RunningTestScope*> running_scopes[running_slots];
std::atomic<pid_t> run_process{0};

pid_t thread_id() noexcept { return static_cast<pid_t>(::gettid()); }

void end_by(int signal_number) noexcept {
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::raise(signal_number);
  // Blocked here (a handler of this signal, or the ending thread): unblocked, it ends the
  // process now.
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

}  // namespace hooks

namespace {

using namespace hooks;

thread_local const TestDescriptor* running_test = nullptr;

constexpr std::size_t unlisted = running_slots;
// Beside each slot, on a cache line of its own, since each is written by its own thread at
// every test: the thread of its scope, and whether that thread has stopped for an ending. And,
// by which a test over its time limit is found without reading its scope, which may be gone: the
// scope's thread (none for a test in a child process), a hash of its test's name, and how often
// the slot was given up, so that a later scope in it is told apart.
struct alignas(64) SlotFacts {
  std::atomic<pid_t> thread{0};
  std::atomic<bool> parked{false};
  std::atomic<pthread_t> pthread{};
  std::atomic<std::size_t> name{0};
  std::atomic<std::uint64_t> releases{0};
};
SlotFacts slot_facts[running_slots];

std::size_t name_hash(std::string_view name) noexcept { return std::hash<std::string_view>{}(name); }

std::size_t list_running(const RunningTestScope* scope, pid_t thread, pthread_t self = {}) noexcept {
  for (std::size_t slot = 0; slot < running_slots; ++slot) {
    const RunningTestScope* empty = nullptr;
    if (running_scopes[slot].compare_exchange_strong(empty, scope)) {
      slot_facts[slot].parked.store(false);
      slot_facts[slot].thread.store(thread);
      slot_facts[slot].pthread.store(self);
      slot_facts[slot].name.store(self != pthread_t{} ? name_hash(scope->test().name) : 0);
      return slot;
    }
  }
  return unlisted;
}

void unlist_running(std::size_t slot) noexcept {
  slot_facts[slot].releases.fetch_add(1);
  slot_facts[slot].pthread.store(pthread_t{});
  slot_facts[slot].name.store(0);
  slot_facts[slot].thread.store(0);
  running_scopes[slot].store(nullptr);
}

constexpr int park_patience_ms = 500;

// Parks the calling thread until the process ends.
[[noreturn]] void park() noexcept {
  const pid_t self = thread_id();
  for (std::size_t slot = 0; slot < running_slots; ++slot) {
    if (slot_facts[slot].thread.load() == self) slot_facts[slot].parked.store(true);
  }
  for (;;) ::pause();
}

// The one test that runs now, or null when none or several do; threads a test started list
// it again under its own name.
const RunningTestScope* sole_running_test(bool& several) noexcept {
  const RunningTestScope* sole = nullptr;
  several = false;
  for (const std::atomic<const RunningTestScope*>& slot : running_scopes) {
    const RunningTestScope* const scope = slot.load();
    // A child's crash is its own process's: none of this one's threads runs that test.
    if (scope == nullptr || scope->child_group() != nullptr) continue;
    if (sole == nullptr) {
      sole = scope;
    } else if (sole->test().name != scope->test().name) {
      several = true;
      return nullptr;
    }
  }
  return sole;
}

}  // namespace

namespace hooks {

std::atomic<int> park_signal{0};

void on_park_signal(int /*signal_number*/) {
  // A thread that has left its test by now goes on: the runner's thread may be on its way to
  // a writer, whose lock the ending needs.
  const pid_t self = thread_id();
  for (const SlotFacts& facts : slot_facts) {
    if (facts.thread.load() == self) park();
  }
}

// Stops every other thread that runs a test, waiting a bounded time for each to stop: a thread
// may block the signal.
void park_running_tests(pid_t ending) noexcept {
  const int signal_number = park_signal.load();
  if (signal_number == 0) return;
  const pid_t self = thread_id();
  const pid_t process = ::getpid();
  pid_t asked[running_slots] = {};
  for (std::size_t slot = 0; slot < running_slots; ++slot) {
    const pid_t thread = slot_facts[slot].thread.load();
    if (thread == 0 || thread == self || thread == ending || slot_facts[slot].parked.load()) continue;
    if (::syscall(SYS_tgkill, process, thread, signal_number) == 0) asked[slot] = thread;
  }
  const timespec pause{0, 1'000'000};
  for (int waited = 0; waited < park_patience_ms; ++waited) {
    bool all = true;
    for (std::size_t slot = 0; slot < running_slots && all; ++slot) {
      all = asked[slot] == 0 || slot_facts[slot].parked.load() || slot_facts[slot].thread.load() != asked[slot];
    }
    if (all) return;
    ::nanosleep(&pause, nullptr);
  }
}

bool begin_ending() noexcept {
  pid_t expected = 0;
  const pid_t self = thread_id();
  if (ending_thread.compare_exchange_strong(expected, self)) return true;
  if (expected != self) park();
  return false;
}

bool in_forked_child() noexcept { return ::getpid() != run_process.load(); }

std::size_t slot_of(pthread_t thread, std::string_view name, std::uint64_t& releases) noexcept {
  const std::size_t hash = name_hash(name);
  for (std::size_t slot = 0; slot < running_slots; ++slot) {
    releases = slot_facts[slot].releases.load();
    if (running_scopes[slot].load() != nullptr && ::pthread_equal(slot_facts[slot].pthread.load(), thread) &&
        slot_facts[slot].name.load() == hash && slot_facts[slot].releases.load() == releases) {
      return slot;
    }
  }
  return unlisted;
}

bool still_listed(std::size_t slot, std::uint64_t releases) noexcept {
  return running_scopes[slot].load() != nullptr && slot_facts[slot].releases.load() == releases;
}

pid_t thread_in(std::size_t slot) noexcept { return slot_facts[slot].thread.load(); }

EndingTest ending_test_of(std::size_t slot) noexcept {
  const RunningTestScope* const scope = running_scopes[slot].load();
  if (scope == nullptr) return {nullptr, nullptr, true};
  return {&scope->test(), scope->capture(), false};
}

EndingTest ending_test() noexcept {
  EndingTest ending{running_test, set_current_capture(nullptr), false};
  if (ending.test != nullptr || ending.capture != nullptr) return ending;
  bool several = false;
  if (const RunningTestScope* const sole = sole_running_test(several)) {
    ending.test = &sole->test();
    ending.capture = sole->capture();
  }
  ending.unknown_thread = several || ending.test != nullptr;
  return ending;
}

}  // namespace hooks

RunningTestScope::RunningTestScope(const TestDescriptor& desc) noexcept
    : desc_(desc), capture_(current_capture()), previous_(running_test),
      slot_(list_running(this, thread_id(), ::pthread_self())) {
  running_test = &desc;
}

RunningTestScope::RunningTestScope(const TestDescriptor& desc, pid_t reader,
                                   const std::atomic<pid_t>& group) noexcept
    : desc_(desc), capture_(nullptr), previous_(nullptr), group_(&group), slot_(list_running(this, reader)) {}

RunningTestScope::~RunningTestScope() {
  if (group_ == nullptr) running_test = previous_;
  if (slot_ != unlisted) unlist_running(slot_);
}

const TestDescriptor* current_running_test() noexcept { return running_test; }

}  // namespace testrun
