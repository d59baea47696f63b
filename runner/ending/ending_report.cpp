#include "runner/ending/ending_report.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <string_view>

#include "runner/capture/console_line.hpp"
#include "runner/ending/hooks.hpp"
#include "runner/ending/running_tests.hpp"
#include "runner/notice/failure.hpp"
#include "runner/text/number.hpp"
#include "runner/text/write_all.hpp"

namespace testrun {
namespace {

using namespace hooks;

constexpr std::size_t notice_memory_size = 32 * 1024;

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

// Writes out what the test left in C stdio's buffer of standard output (printf, and std::cout,
// which writes through it), unless another thread holds the stream: it may never let go.
void flush_c_stdout() noexcept {
  if (::ftrylockfile(stdout) != 0) return;
  ::fflush_unlocked(stdout);
  ::funlockfile(stdout);
}

// The crash of a test in its own process, told as a thread of the run tells its own: the line
// it left unfinished, then the notice with where it happened and the backtrace, into the
// process's output, which the run reads. The process then ends as it would have.
void report_own_process_crash(std::string_view message) noexcept {
  if (!begin_ending()) return;
  flush_console_lines();
  flush_c_stdout();
  const EndingTest ending = ending_test();
  SourceLocation where{"<unknown>", 0, 0};
  if (ending.test != nullptr) where = location_of(*ending.test);
  NoticeCopy notice(STDERR_FILENO, {});
  write_fatal_notice(notice, where, message);
}

}  // namespace

namespace hooks {

std::atomic<pid_t> own_test_process{0};

std::atomic<EndingReport*> ending_report{nullptr};

std::span<char> notice_memory_of(EndingReport* report) noexcept {
  return report != nullptr ? report->notice_memory() : std::span<char>();
}

RunningOutputs::RunningOutputs(const EndingTest& ending) noexcept {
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

void report_crash(std::string_view message, bool over_time_limit, std::size_t for_slot) noexcept {
  if (in_forked_child()) {
    if (::getpid() == own_test_process.load()) report_own_process_crash(message);
    return;
  }
  flush_console_lines();
  if (!begin_ending()) return;
  EndingReport* const report = ending_report.exchange(nullptr);
  const bool for_another = for_slot != running_slots;
  park_running_tests(for_another ? thread_in(for_slot) : 0);
  const EndingTest ending = for_another ? ending_test_of(for_slot) : ending_test();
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
    if (!for_another) {
      write_fatal_notice(notice, where, message);
    } else {
      // Named after the test's thread, whose frames cannot be walked from here.
      write_notice_text(notice, test != nullptr ? std::string_view(test->name) : "<unnamed>", thread_in(for_slot),
                        where, message);
      if (backtrace_mode() == BacktraceMode::off) write_backtrace_part(notice, BacktraceMode::off, true, where);
    }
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

}  // namespace hooks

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

}  // namespace testrun
