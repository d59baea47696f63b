#include "runner/ending/crash_hook.hpp"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include "runner/text/number.hpp"
#include "runner/text/write_all.hpp"

namespace testrun {
namespace {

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

// The thread that ends the process, 0 until one does. The first ending of the process
// reports; another thread that crashes, exits or terminates meanwhile waits for it to end the
// process, and a crash inside the report's own ending takes the default action.
std::atomic<pid_t> ending_thread{0};

pid_t thread_id() noexcept { return static_cast<pid_t>(::gettid()); }

// Ends the process by `signal_number` as if no handler had been installed.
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

thread_local const TestDescriptor* running_test = nullptr;

// Every RunningTestScope, each in a slot of its own, for a crash on a thread that names no
// test. A scope that finds no free slot goes unlisted: such a crash is then nobody's.
constexpr std::size_t running_slots = 256;
constexpr std::size_t unlisted = running_slots;
std::atomic<const RunningTestScope*> running_scopes[running_slots];
// Beside each slot: the thread of its scope, and whether that thread has stopped for an ending.
std::atomic<pid_t> running_threads[running_slots];
std::atomic<bool> parked[running_slots];

std::size_t list_running(const RunningTestScope* scope, pid_t thread) noexcept {
  for (std::size_t slot = 0; slot < running_slots; ++slot) {
    const RunningTestScope* empty = nullptr;
    if (running_scopes[slot].compare_exchange_strong(empty, scope)) {
      parked[slot].store(false);
      running_threads[slot].store(thread);
      return slot;
    }
  }
  return unlisted;
}

void unlist_running(std::size_t slot) noexcept {
  running_threads[slot].store(0);
  running_scopes[slot].store(nullptr);
}

// The threads of running tests stop while a process ends, so that their captures hold still
// to be read and nothing they print comes after the report.
std::atomic<int> park_signal{0};  // set while the hook is installed
constexpr int park_patience_ms = 500;

// Parks the calling thread until the process ends.
[[noreturn]] void park() noexcept {
  const pid_t self = thread_id();
  for (std::size_t slot = 0; slot < running_slots; ++slot) {
    if (running_threads[slot].load() == self) parked[slot].store(true);
  }
  for (;;) ::pause();
}

void on_park_signal(int /*signal_number*/) {
  // A thread that has left its test by now goes on: the runner's thread may be on its way to
  // a writer, whose lock the ending needs.
  const pid_t self = thread_id();
  for (const std::atomic<pid_t>& listed : running_threads) {
    if (listed.load() == self) park();
  }
}

// Stops every other thread that runs a test, waiting a bounded time for each to stop: a thread
// may block the signal.
void park_running_tests() noexcept {
  const int signal_number = park_signal.load();
  if (signal_number == 0) return;
  const pid_t self = thread_id();
  const pid_t process = ::getpid();
  pid_t asked[running_slots] = {};
  for (std::size_t slot = 0; slot < running_slots; ++slot) {
    const pid_t thread = running_threads[slot].load();
    if (thread == 0 || thread == self || parked[slot].load()) continue;
    if (::syscall(SYS_tgkill, process, thread, signal_number) == 0) asked[slot] = thread;
  }
  const timespec pause{0, 1'000'000};
  for (int waited = 0; waited < park_patience_ms; ++waited) {
    bool all = true;
    for (std::size_t slot = 0; slot < running_slots && all; ++slot) {
      all = asked[slot] == 0 || parked[slot].load() || running_threads[slot].load() != asked[slot];
    }
    if (all) return;
    ::nanosleep(&pause, nullptr);
  }
}

// Whether this thread reports the ending. Another thread's ending is waited for, parked, until
// it ends the process; false when this thread ends it already (a crash inside its own report).
bool begin_ending() noexcept {
  pid_t expected = 0;
  const pid_t self = thread_id();
  if (ending_thread.compare_exchange_strong(expected, self)) return true;
  if (expected != self) park();
  return false;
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
std::string_view signal_name(int signal_number) {
  switch (signal_number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "a signal";
  }
}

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

// What the child process in `group` (its leader's id) has written so far into its captured
// output, mapped for the rest of the process's life; nothing when it has none to read: its
// descriptor 1 is no longer that file (the console with capture off, or the child is gone).
std::string_view child_output(pid_t group) noexcept {
  if (group <= 0) return {};
  DecimalBuffer digits;
  const std::string_view number = format_decimal(digits, group);
  char path[48] = "/proc/";
  std::memcpy(path + 6, number.data(), number.size());
  std::memcpy(path + 6 + number.size(), "/fd/1", 6);
  char target[64];
  const ssize_t linked = ::readlink(path, target, sizeof target);
  if (linked <= 0) return {};
  std::string_view file(target, static_cast<std::size_t>(linked));
  constexpr std::string_view memory_file = "/memfd:";
  if (!file.starts_with(memory_file) || !file.substr(memory_file.size()).starts_with(child_output_name)) return {};
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat status {};
  void* mapped = MAP_FAILED;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    mapped = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);
  if (mapped == MAP_FAILED) return {};
  return {static_cast<const char*>(mapped), static_cast<std::size_t>(status.st_size)};
}

// The other tests that run while the process ends, with what they captured so far: each name
// once (threads a test started list it again), without the ending test's own.
class RunningOutputs {
 public:
  explicit RunningOutputs(const EndingTest& ending) noexcept {
    for (const std::atomic<const RunningTestScope*>& slot : running_scopes) {
      const RunningTestScope* const scope = slot.load();
      if (scope == nullptr || count_ == running_slots) continue;
      const std::string_view name = scope->test().name;
      if (ending.test != nullptr && name == ending.test->name) continue;
      const auto listed = std::find_if(entries_, entries_ + count_,
                                       [&](const ProcessEnding::Running& r) { return r.test_name == name; });
      if (listed != entries_ + count_) continue;
      CaptureBuffer* const capture = scope->capture();
      std::string_view captured;
      if (capture != nullptr) {
        captured = capture->bytes_for_crash();
      } else if (scope->child_group() != nullptr) {
        captured = child_output(scope->child_group()->load());
      }
      entries_[count_++] = {name, captured};
    }
    // By name: the slots are in no order a reader could follow.
    std::sort(entries_, entries_ + count_,
              [](const ProcessEnding::Running& a, const ProcessEnding::Running& b) {
                return a.test_name < b.test_name;
              });
  }
  RunningOutputs(const RunningOutputs&) = delete;
  RunningOutputs& operator=(const RunningOutputs&) = delete;

  std::span<const ProcessEnding::Running> entries() const noexcept { return {entries_, count_}; }

 private:
  ProcessEnding::Running entries_[running_slots];
  std::size_t count_ = 0;
};

// A test name on one line of the console, its control characters as visible escapes.
void write_name(int fd, std::string_view name) noexcept {
  std::size_t from = 0;
  for (std::size_t at = 0; at < name.size(); ++at) {
    const auto byte = static_cast<unsigned char>(name[at]);
    if (byte >= 0x20 && byte != 0x7f) continue;
    write_all(fd, name.substr(from, at - from));
    from = at + 1;
    char escape[8] = {'\\', 'u', '{', "0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15], '}'};
    std::size_t length = 6;
    switch (byte) {
      case '\n': escape[1] = 'n'; length = 2; break;
      case '\r': escape[1] = 'r'; length = 2; break;
      case '\t': escape[1] = 't'; length = 2; break;
      case 0: escape[1] = '0'; length = 2; break;
      default: break;
    }
    write_all(fd, std::string_view(escape, length));
  }
  write_all(fd, name.substr(from));
}

// What the other running tests captured, on standard output, each under its name.
void write_running_outputs(const RunningOutputs& running) noexcept {
  for (const ProcessEnding::Running& r : running.entries()) {
    if (r.captured.empty()) continue;
    write_all(STDOUT_FILENO, "---- ");
    write_name(STDOUT_FILENO, r.test_name);
    write_all(STDOUT_FILENO, " stdout ----\n");
    write_all(STDOUT_FILENO, r.captured);
    if (!r.captured.ends_with('\n')) write_all(STDOUT_FILENO, "\n");
  }
}

void report_crash(std::string_view message, bool over_time_limit = false) noexcept {
  if (in_forked_child()) return;
  flush_console_lines();
  if (!begin_ending()) return;
  EndingReport* const report = ending_report.exchange(nullptr);
  park_running_tests();
  const EndingTest ending = ending_test();
  const auto [test, capture, unknown_thread] = ending;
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
  const RunningOutputs running(ending);
  write_running_outputs(running);
  if (report == nullptr) return;
  report->complete(ProcessEnding{.test_name = test != nullptr ? std::string_view(test->name) : "",
                                 .reason = message,
                                 .captured = captured,
                                 .notice = notice.text(),
                                 .running = running.entries(),
                                 .over_time_limit = over_time_limit});
}

// A signal from another process (kill), not a fault of this one.
bool sent_from_outside(const siginfo_t* info) noexcept {
  return info != nullptr && info->si_code <= 0 && info->si_pid != ::getpid();
}

// The process groups of the tests that run in child processes: SIGTERM, then SIGKILL to those
// still there after the grace. A group is gone once its launcher has reaped the child.
void end_child_groups() noexcept {
  pid_t groups[running_slots] = {};
  std::size_t count = 0;
  for (const std::atomic<const RunningTestScope*>& slot : running_scopes) {
    const RunningTestScope* const scope = slot.load();
    if (scope == nullptr || scope->child_group() == nullptr) continue;
    const pid_t group = scope->child_group()->load();
    if (group > 0 && ::kill(-group, SIGTERM) == 0) groups[count++] = group;
  }
  const timespec pause{0, 1'000'000};
  for (auto waited = std::chrono::milliseconds(0); waited < child_grace; ++waited) {
    bool all_gone = true;
    for (std::size_t i = 0; i < count && all_gone; ++i) all_gone = ::kill(-groups[i], 0) != 0;
    if (all_gone) return;
    ::nanosleep(&pause, nullptr);
  }
  for (std::size_t i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
}

// The notice of an interrupted run names every test that was running, then their output so
// far follows; the reports complete with each running test as interrupted.
void report_interruption(int signal_number) noexcept {
  EndingReport* const report = ending_report.exchange(nullptr);
  park_running_tests();
  const RunningOutputs running(EndingTest{});
  const std::string_view name = signal_name(signal_number);
  char reason[64] = "interrupted by ";
  const std::size_t prefix = std::strlen(reason);
  const std::size_t length = std::min(name.size(), sizeof reason - prefix);
  std::memcpy(reason + prefix, name.data(), length);
  const std::string_view message(reason, prefix + length);

  const std::size_t count = running.entries().size();
  DecimalBuffer digits;
  write_all(STDERR_FILENO, "\nerror: ");
  write_all(STDERR_FILENO, message);
  if (count == 0) {
    write_all(STDERR_FILENO, " while no test was running\n");
  } else {
    write_all(STDERR_FILENO, " while ");
    write_all(STDERR_FILENO, format_decimal(digits, count));
    write_all(STDERR_FILENO, count == 1 ? " test was running:\n" : " tests were running:\n");
    for (const ProcessEnding::Running& r : running.entries()) {
      write_all(STDERR_FILENO, "    ");
      write_name(STDERR_FILENO, r.test_name);
      write_all(STDERR_FILENO, "\n");
    }
  }
  write_running_outputs(running);
  if (report != nullptr) {
    report->complete(ProcessEnding{.test_name = "",
                                   .reason = message,
                                   .captured = "",
                                   .notice = "",
                                   .running = running.entries(),
                                   .interrupted = true});
  }
  end_child_groups();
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

// Set while an ExitHook exists; the handlers stay registered for the rest of the process.
std::atomic<bool> exit_hook_armed{false};
std::atomic<pid_t> exit_hook_pid{0};

void report_exit(const char* via, int status) {
  flush_console_lines();
  if (!exit_hook_armed.load() || ::getpid() != exit_hook_pid.load()) return;
  // The texts first: once the other tests are parked, one may hold the allocator's lock.
  const EndingTest ending = ending_test();
  const auto [test, capture, unknown_thread] = ending;
  const std::string asked = std::string(via) + "(" + std::to_string(status) + ")";
  SourceLocation where{"<unknown>", 0, 0};
  std::string message = "a thread ended the process with " + asked + " while tests were running";
  if (test != nullptr) {
    where = {test->source_path.c_str(), static_cast<std::uint32_t>(test->start_line),
             static_cast<std::uint32_t>(test->start_col)};
    message = "the test ended the process with " + asked;
  }
  if (!begin_ending()) return;
  EndingReport* const report = ending_report.exchange(nullptr);
  park_running_tests();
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
  NoticeCopy notice(STDERR_FILENO, notice_memory_of(report));
  write_fatal_notice(notice, where, message);
  const RunningOutputs running(ending);
  write_running_outputs(running);
  if (report != nullptr) {
    report->complete(ProcessEnding{.test_name = test != nullptr ? std::string_view(test->name) : "",
                                   .reason = message,
                                   .captured = captured,
                                   .notice = notice.text(),
                                   .running = running.entries()});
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
    : desc_(desc), capture_(current_capture()), previous_(running_test), slot_(list_running(this, thread_id())) {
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
  const timespec pause{0, 100'000};
  for (int waited = 0; started_ && interrupter_thread.load() == 0 && waited < 20'000; ++waited) {
    ::nanosleep(&pause, nullptr);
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

std::atomic<const char*> time_limit_reason{nullptr};

void on_time_limit(int /*signal*/) {
  report_crash(time_limit_reason.load(), true);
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
