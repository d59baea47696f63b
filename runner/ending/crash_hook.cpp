#include "runner/ending/crash_hook.hpp"
#include "runner/ending/hooks.hpp"
#include "runner/ending/running_tests.hpp"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "runner/capture/capture.hpp"
#include "runner/capture/console_line.hpp"
#include "runner/notice/backtrace_demangle.hpp"
#include "runner/notice/failure.hpp"
#include "runner/notice/notice.hpp"
#include "runner/text/number.hpp"
#include "runner/text/write_all.hpp"

namespace testrun {
namespace {

using namespace hooks;

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t fatal_signal_count = std::size(fatal_signals);
// The signals that ask a process to end; each interrupts the run.
constexpr int termination_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
constexpr std::size_t termination_signal_count = std::size(termination_signals);

// What the hook replaced; written only by the runner's thread while installing or removing.
struct ReplacedHandlers {
  struct sigaction actions[fatal_signal_count];
  struct sigaction termination[termination_signal_count];
  bool termination_taken[termination_signal_count] = {};
  struct sigaction park;
  std::terminate_handler terminate = nullptr;
};
ReplacedHandlers replaced;

std::string_view signal_text(int signal_number) {
  switch (signal_number) {
    case SIGSEGV: return "Segmentation fault";
    case SIGBUS: return "Bus error";
    case SIGFPE: return "Floating point exception";
    case SIGILL: return "Illegal instruction";
    case SIGABRT: return "Aborted";
    default: return "Unknown signal";
  }
}

// A signal from another process (kill), not a fault of this one.
bool sent_from_outside(const siginfo_t* info) noexcept {
  return info != nullptr && info->si_code <= 0 && info->si_pid != ::getpid();
}

// The thread that reports an interruption, so that the signal's handler never waits: the
// thread it lands on may hold a writer's lock, and the ending must wait for the writer. It
// blocks every signal. Absent (0) when the system refused it; the handler then reports.
std::atomic<pid_t> interrupter_thread{0};
std::atomic<int> interrupt_signal{0};
std::atomic<bool> interrupter_stops{false};
sem_t interrupter_wake;

void interrupt(int signal_number) noexcept {
  const pid_t interrupter = interrupter_thread.load();
  pid_t expected = 0;
  if (!ending_thread.compare_exchange_strong(expected,
                                             interrupter != 0 ? interrupter : thread_id())) {
    // The process is ending already: a second interruption ends it at once.
    end_by(signal_number);
    return;
  }
  if (interrupter != 0) {
    interrupt_signal.store(signal_number);
    ::sem_post(&interrupter_wake);
    return;
  }
  report_interruption(signal_number);
  end_by(signal_number);
}

void* interrupter_main(void* /*unused*/) {
  interrupter_thread.store(thread_id());
  for (;;) {
    while (::sem_wait(&interrupter_wake) != 0) {
    }
    const int signal_number = interrupt_signal.load();
    if (signal_number != 0) {
      report_interruption(signal_number);
      end_by(signal_number);
    }
    if (interrupter_stops.load()) return nullptr;
  }
}

void on_termination_signal(int signal_number, siginfo_t* /*info*/, void* /*context*/) {
  const int saved_errno = errno;
  if (in_forked_child()) {
    end_by(signal_number);
  } else {
    interrupt(signal_number);
  }
  errno = saved_errno;
}

void on_fatal_signal(int signal_number, siginfo_t* info, void* /*context*/) {
  const int saved_errno = errno;
  if (!in_forked_child() && sent_from_outside(info)) {
    interrupt(signal_number);
    errno = saved_errno;
    return;
  }
  char message[64] = "fatal signal: ";
  const std::string_view text = signal_text(signal_number);
  const std::size_t prefix = std::strlen(message);
  const std::size_t length = std::min(text.size(), sizeof message - prefix);
  std::memcpy(message + prefix, text.data(), length);
  report_crash(std::string_view(message, prefix + length));
  errno = saved_errno;
  end_by(signal_number);
}

std::string describe_current_exception() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "no active exception";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const Failure& f) {
    return f.message();
  } catch (...) {
    return "a non-standard exception";
  }
}

[[noreturn]] void on_terminate() {
  try {
    report_crash("terminate called: " + describe_current_exception());
  } catch (...) {
  }
  if (replaced.terminate != nullptr) replaced.terminate();
  std::abort();
}

}  // namespace

InterruptionThread::InterruptionThread() {
  interrupter_stops.store(false);
  // The thread is made with every signal blocked, so that none is ever delivered to it.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, 256 * 1024);
  started_ = ::pthread_create(&thread_, &attributes, interrupter_main, nullptr) == 0;
  ::pthread_attr_destroy(&attributes);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // Until it has named itself, an interruption is reported on the thread the signal lands
  // on, which may be inside a writer whose report it then cannot complete.
  // Yielding, not sleeping: the new thread names itself in microseconds once it runs.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (started_ && interrupter_thread.load() == 0 && std::chrono::steady_clock::now() < give_up) {
    ::sched_yield();
  }
}

InterruptionThread::~InterruptionThread() {
  if (!started_) return;
  // An interruption it is reporting ends the process before the join returns.
  const pid_t interrupter = interrupter_thread.load();
  interrupter_stops.store(true);
  ::sem_post(&interrupter_wake);
  ::pthread_join(thread_, nullptr);
  interrupter_thread.store(0);
  // One that came as it stopped is reported here: the run is over, but it was interrupted.
  if (interrupter != 0 && ending_thread.load() == interrupter) {
    const timespec pause{0, 1'000'000};
    for (int waited = 0; interrupt_signal.load() == 0 && waited < 100; ++waited) {
      ::nanosleep(&pause, nullptr);
    }
    const int signal_number = interrupt_signal.load();
    if (signal_number != 0) {
      report_interruption(signal_number);
      end_by(signal_number);
    }
  }
}

CrashHook::CrashHook(bool interruption_thread, pid_t run) {
  run_process.store(run);
  // A signal handler must not be the first to read the environment or the debug information.
  if (backtrace_mode() != BacktraceMode::off) prepare_backtraces();
  struct sigaction action{};
  action.sa_sigaction = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESETHAND: a second thread that crashes meanwhile must find the handler, which
  // waits for the first thread's ending, not the default action.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (std::size_t i = 0; i < fatal_signal_count; ++i) {
    ::sigaction(fatal_signals[i], &action, &replaced.actions[i]);
  }
  replaced.terminate = std::set_terminate(on_terminate);

  // A real-time signal nobody here has a handler for.
  int unused = 0;
  for (int candidate = SIGRTMAX; candidate >= SIGRTMIN && unused == 0; --candidate) {
    struct sigaction current{};
    ::sigaction(candidate, nullptr, &current);
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) unused = candidate;
  }
  if (unused != 0) {
    struct sigaction park_action{};
    park_action.sa_handler = on_park_signal;
    sigemptyset(&park_action.sa_mask);
    park_action.sa_flags = SA_RESTART;
    ::sigaction(unused, &park_action, &replaced.park);
    park_signal.store(unused);
  }

  ::sem_init(&interrupter_wake, 0, 0);
  if (interruption_thread) interrupter_.emplace();

  // A signal ignored when the run began (nohup, a background job) stays ignored.
  struct sigaction interrupted{};
  interrupted.sa_sigaction = on_termination_signal;
  sigemptyset(&interrupted.sa_mask);
  interrupted.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  for (std::size_t i = 0; i < termination_signal_count; ++i) {
    struct sigaction& before = replaced.termination[i];
    ::sigaction(termination_signals[i], nullptr, &before);
    if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN) continue;
    replaced.termination_taken[i] = ::sigaction(termination_signals[i], &interrupted, nullptr) == 0;
  }
}

void CrashHook::refuse_nested_run(const char* entry) {
  // A test's own process is not the run's, but a run there would run that test again, and so on.
  if (current_running_test() == nullptr && run_process.load() != ::getpid()) return;
  const std::string message =
      std::string(entry) + " called during a run: a test cannot start a run";
  if (const TestDescriptor* const test = current_running_test()) raise_failure(message, location_of(*test));
  raise_failure(message);
}

void CrashHook::report_in_own_process() noexcept { own_test_process.store(::getpid()); }

void CrashHook::end_process(std::string_view reason) noexcept {
  report_crash(reason);
  // Already reported: the hook's own handler lets the signal end the process.
  std::abort();
}

CrashHook::~CrashHook() {
  for (std::size_t i = 0; i < termination_signal_count; ++i) {
    if (replaced.termination_taken[i]) ::sigaction(termination_signals[i], &replaced.termination[i], nullptr);
    replaced.termination_taken[i] = false;
  }
  interrupter_.reset();
  ::sem_destroy(&interrupter_wake);
  if (const int used = park_signal.exchange(0); used != 0) ::sigaction(used, &replaced.park, nullptr);
  run_process.store(0);
  std::set_terminate(replaced.terminate);
  for (std::size_t i = 0; i < fatal_signal_count; ++i) {
    ::sigaction(fatal_signals[i], &replaced.actions[i], nullptr);
  }
}

namespace {

// The test over its time limit: its slot, as given up so many times then, and the reason.
std::atomic<std::size_t> over_limit_slot{running_slots};
std::atomic<std::uint64_t> over_limit_releases{0};
std::atomic<const char*> time_limit_reason{nullptr};
// Set by a thread that got the signal after it had left that test.
std::atomic<bool> over_limit_declined{false};
constexpr int over_limit_patience_ms = 500;

void on_time_limit(int /*signal*/) {
  const int saved_errno = errno;
  const std::size_t slot = over_limit_slot.load();
  if (slot != running_slots && thread_in(slot) == thread_id() && still_listed(slot, over_limit_releases.load())) {
    report_crash(time_limit_reason.load(), true);
    ::_exit(101);
  }
  // It had blocked the signal until its test was over, or it runs a later test now.
  over_limit_declined.store(true);
  errno = saved_errno;
}

}  // namespace

void end_process_over_time_limit(pthread_t thread, std::string_view test_name, const char* reason) noexcept {
  std::uint64_t releases = 0;
  const std::size_t slot = slot_of(thread, test_name, releases);
  // The test is over: its result is on its way.
  if (slot == running_slots) return;
  over_limit_slot.store(slot);
  over_limit_releases.store(releases);
  time_limit_reason.store(reason);
  over_limit_declined.store(false);
  struct sigaction action{};
  action.sa_handler = on_time_limit;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  ::sigaction(SIGRTMIN + 1, &action, nullptr);
  if (::pthread_kill(thread, SIGRTMIN + 1) != 0) return;
  // The process ends on that thread, unless the test is over by the time the thread looks.
  const timespec pause{0, 1'000'000};
  for (int waited = 0; waited < over_limit_patience_ms; ++waited) {
    if (ending_thread.load() != 0) {
      for (;;) ::pause();
    }
    if (over_limit_declined.load() || !still_listed(slot, releases)) return;
    ::nanosleep(&pause, nullptr);
  }
  // The thread blocks the signal: the test's ending is reported from here.
  report_crash(reason, true, slot);
  ::_exit(101);
}

}  // namespace testrun
