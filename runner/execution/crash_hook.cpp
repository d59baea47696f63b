#include "runner/execution/crash_hook.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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
#include "runner/text/write_all.hpp"

namespace testrun {
namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t fatal_signal_count = std::size(fatal_signals);

// What the hook replaced; written only by the runner's thread while installing or removing.
struct ReplacedHandlers {
  struct sigaction actions[fatal_signal_count];
  std::terminate_handler terminate = nullptr;
};
ReplacedHandlers replaced;

// The first crash of the process reports; an abort() inside the report's own ending, or a
// second thread crashing meanwhile, does not report again.
std::atomic<bool> crash_reported{false};

thread_local const TestDescriptor* running_test = nullptr;

// Every RunningTestScope, each in a slot of its own, for a crash on a thread that names no
// test. A scope that finds no free slot goes unlisted: such a crash is then nobody's.
constexpr std::size_t running_slots = 256;
constexpr std::size_t unlisted = running_slots;
std::atomic<const RunningTestScope*> running_scopes[running_slots];

std::size_t list_running(const RunningTestScope* scope) noexcept {
  for (std::size_t slot = 0; slot < running_slots; ++slot) {
    const RunningTestScope* empty = nullptr;
    if (running_scopes[slot].compare_exchange_strong(empty, scope)) return slot;
  }
  return unlisted;
}

// The one test that runs now, or null when none or several do; threads a test started list
// it again under its own name.
const RunningTestScope* sole_running_test(bool& several) noexcept {
  const RunningTestScope* sole = nullptr;
  several = false;
  for (const std::atomic<const RunningTestScope*>& slot : running_scopes) {
    const RunningTestScope* const scope = slot.load();
    if (scope == nullptr) continue;
    if (sole == nullptr) {
      sole = scope;
    } else if (sole->test().name != scope->test().name) {
      several = true;
      return nullptr;
    }
  }
  return sole;
}

// The process whose run the hooks report; a forked child's crash is the child's own.
std::atomic<pid_t> run_process{0};

bool in_forked_child() noexcept { return ::getpid() != run_process.load(); }

// Whose ending it is: the test the thread runs, else the only test running.
struct EndingTest {
  const TestDescriptor* test = nullptr;
  CaptureBuffer* capture = nullptr;
  bool unknown_thread = false;  // the thread names no test, and tests run
};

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

// strsignal allocates and is not async-signal-safe.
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

// The writer a process that ends during the run completes; taken by the first ending.
std::atomic<EndingReport*> ending_report{nullptr};

constexpr std::size_t notice_memory_size = 32 * 1024;

// The notice on its way to a descriptor, copied for the report as far as the memory set aside
// holds it.
class NoticeCopy final : public NoticeSink {
 public:
  NoticeCopy(int fd, std::span<char> memory) noexcept : fd_(fd), memory_(memory) {}
  void write(std::string_view bytes) noexcept override {
    write_all(fd_, bytes);
    const std::size_t kept = std::min(bytes.size(), memory_.size() - used_);
    if (kept == 0) return;
    std::memcpy(memory_.data() + used_, bytes.data(), kept);
    used_ += kept;
  }
  std::string_view text() const noexcept { return {memory_.data(), used_}; }

 private:
  int fd_;
  std::span<char> memory_;
  std::size_t used_ = 0;
};

std::span<char> notice_memory_of(EndingReport* report) noexcept {
  return report != nullptr ? report->notice_memory() : std::span<char>();
}

void report_crash(std::string_view message) noexcept {
  if (in_forked_child()) return;
  flush_console_lines();
  if (crash_reported.exchange(true)) return;
  EndingReport* const report = ending_report.exchange(nullptr);
  const auto [test, capture, unknown_thread] = ending_test();
  std::string_view captured;
  NoticeCopy notice(STDERR_FILENO, notice_memory_of(report));
  // Without a capture nothing but the report would be lost; on a thread that names no test
  // the notice is all that tells what happened.
  if (capture != nullptr || unknown_thread) {
    if (capture != nullptr) captured = capture->bytes_for_crash();
    write_all(STDOUT_FILENO, captured);
    SourceLocation where{"<unknown>", 0, 0};
    if (test != nullptr) where = location_of(*test);
    // Capture is stopped, so the notice takes the way of any uncaptured one: standard error.
    write_fatal_notice(notice, where, message);
  }
  if (report == nullptr) return;
  report->complete(ProcessEnding{.test_name = test != nullptr ? std::string_view(test->name) : "",
                                 .reason = message,
                                 .captured = captured,
                                 .notice = notice.text()});
}

void on_fatal_signal(int signal_number) {
  const int saved_errno = errno;
  char message[64] = "fatal signal: ";
  const std::string_view text = signal_text(signal_number);
  const std::size_t prefix = std::strlen(message);
  const std::size_t length = std::min(text.size(), sizeof message - prefix);
  std::memcpy(message + prefix, text.data(), length);
  report_crash(std::string_view(message, prefix + length));
  errno = saved_errno;
  // The default action came back on entry; the signal raised here ends the process as soon
  // as the handler returns.
  ::raise(signal_number);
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

// Set while an ExitHook exists; the handlers stay registered for the rest of the process.
std::atomic<bool> exit_hook_armed{false};
std::atomic<pid_t> exit_hook_pid{0};

void report_exit(const char* via, int status) {
  flush_console_lines();
  if (!exit_hook_armed.load() || ::getpid() != exit_hook_pid.load()) return;
  if (crash_reported.exchange(true)) return;
  EndingReport* const report = ending_report.exchange(nullptr);
  const auto [test, capture, unknown_thread] = ending_test();
  OutputBytes taken;
  std::string_view captured;
  if (capture != nullptr) {
    // Another thread's buffer may be in use by its owner, which takes no lock for it.
    if (unknown_thread) {
      captured = capture->bytes_for_crash();
    } else {
      taken = capture->take();
      captured = taken;
    }
    write_all(STDOUT_FILENO, captured);
  }
  const std::string asked = std::string(via) + "(" + std::to_string(status) + ")";
  SourceLocation where{"<unknown>", 0, 0};
  std::string message = "a thread ended the process with " + asked + " while tests were running";
  if (test != nullptr) {
    where = {test->source_path.c_str(), static_cast<std::uint32_t>(test->start_line),
             static_cast<std::uint32_t>(test->start_col)};
    message = "the test ended the process with " + asked;
  }
  NoticeCopy notice(STDERR_FILENO, notice_memory_of(report));
  write_fatal_notice(notice, where, message);
  if (report != nullptr) {
    report->complete(ProcessEnding{.test_name = test != nullptr ? std::string_view(test->name) : "",
                                   .reason = message,
                                   .captured = captured,
                                   .notice = notice.text()});
  }
  // Nothing else of the exit may run: no other handler, no static destructor.
  ::_exit(101);
}

void on_exit_call(int status, void* /*unused*/) { report_exit("exit", status); }

// glibc calls the functions registered through __cxa_at_quick_exit with the status as a second
// argument; at_quick_exit's own functions do not see it.
void on_quick_exit_call(void* /*unused*/, int status) { report_exit("quick_exit", status); }

}  // namespace
}  // namespace testrun

extern "C" int __cxa_at_quick_exit(void (*function)(void*), void* dso_handle);
extern "C" void* __dso_handle;

namespace testrun {

ExitHook::ExitHook() {
  static const bool registered = [] {
    ::on_exit(&on_exit_call, nullptr);
    // Through void(*)(): the compilers accept that cast to and from any function type.
    const auto generic = reinterpret_cast<void (*)()>(&on_quick_exit_call);
    __cxa_at_quick_exit(reinterpret_cast<void (*)(void*)>(generic), &__dso_handle);
    return true;
  }();
  (void)registered;
  exit_hook_pid.store(::getpid());
  exit_hook_armed.store(true);
}

ExitHook::~ExitHook() { exit_hook_armed.store(false); }

// A crash report takes 20 to 25 KiB besides demangling the names of its backtrace.
std::size_t signal_stack_size() noexcept {
  return std::max<std::size_t>(static_cast<std::size_t>(SIGSTKSZ), 64 * 1024 + demangle_stack_reserve);
}

void install_thread_signal_stack(void* memory, std::size_t size) noexcept {
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  stack.ss_flags = 0;
  ::sigaltstack(&stack, nullptr);
}

void remove_thread_signal_stack() noexcept {
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
}

AltSignalStack::AltSignalStack() : memory_(new (std::nothrow) char[signal_stack_size()]) {
  // Short of memory, the thread goes without: only a stack overflow then dies unreported.
  if (memory_ == nullptr) return;
  stack_t stack{};
  stack.ss_sp = memory_.get();
  stack.ss_size = signal_stack_size();
  stack.ss_flags = 0;
  installed_ = ::sigaltstack(&stack, &previous_) == 0;
}

AltSignalStack::~AltSignalStack() {
  if (!installed_) return;
  if ((previous_.ss_flags & SS_DISABLE) != 0) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  } else {
    ::sigaltstack(&previous_, nullptr);
  }
}

EndingReport::EndingReport(ReportFormatter& writer)
    : writer_(writer),
      notice_memory_(std::make_unique<char[]>(notice_memory_size)),
      process_(::getpid()) {
  ending_report.store(this);
}

EndingReport::~EndingReport() {
  if (ending_report.exchange(nullptr) == this) return;
  // A thread that ends the process holds the writer; it must outlive that thread's use.
  for (;;) ::pause();
}

std::span<char> EndingReport::notice_memory() noexcept {
  return {notice_memory_.get(), notice_memory_size};
}

void EndingReport::complete(const ProcessEnding& ending) noexcept {
  if (::getpid() != process_) return;  // a forked child: the report is the parent's
  writer_.process_ending(ending);
}

RunningTestScope::RunningTestScope(const TestDescriptor& desc) noexcept
    : desc_(desc), capture_(current_capture()), previous_(running_test), slot_(list_running(this)) {
  running_test = &desc;
}

RunningTestScope::~RunningTestScope() {
  running_test = previous_;
  if (slot_ != unlisted) running_scopes[slot_].store(nullptr);
}

const TestDescriptor* current_running_test() noexcept { return running_test; }

CrashHook::CrashHook() {
  run_process.store(::getpid());
  // A signal handler must not be the first to read the environment or the debug information.
  if (backtrace_mode() != BacktraceMode::off) prepare_backtraces();
  struct sigaction action{};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (std::size_t i = 0; i < fatal_signal_count; ++i) {
    ::sigaction(fatal_signals[i], &action, &replaced.actions[i]);
  }
  replaced.terminate = std::set_terminate(on_terminate);
}

void CrashHook::refuse_nested_run(const char* entry) {
  if (run_process.load() != ::getpid()) return;
  const std::string message =
      std::string(entry) + " called during a run: a test cannot start a run";
  if (running_test != nullptr) raise_failure(message, location_of(*running_test));
  raise_failure(message);
}

void CrashHook::end_process(std::string_view reason) noexcept {
  report_crash(reason);
  // Already reported: the hook's own handler lets the signal end the process.
  std::abort();
}

CrashHook::~CrashHook() {
  run_process.store(0);
  std::set_terminate(replaced.terminate);
  for (std::size_t i = 0; i < fatal_signal_count; ++i) {
    ::sigaction(fatal_signals[i], &replaced.actions[i], nullptr);
  }
}

namespace {

std::atomic<const char*> time_limit_reason{nullptr};

void on_time_limit(int /*signal*/) {
  report_crash(time_limit_reason.load());
  ::_exit(101);
}

}  // namespace

void end_process_over_time_limit(pthread_t thread, const char* reason) noexcept {
  time_limit_reason.store(reason);
  struct sigaction action{};
  action.sa_handler = on_time_limit;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  ::sigaction(SIGRTMIN + 1, &action, nullptr);
  if (::pthread_kill(thread, SIGRTMIN + 1) != 0) return;
  // The process ends on that thread.
  for (;;) ::pause();
}

}  // namespace testrun
