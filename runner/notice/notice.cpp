#include "runner/notice/notice.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "runner/capture/capture.hpp"
#include "runner/capture/console_line.hpp"
#include "runner/notice/failure.hpp"
#include "runner/notice/thread_name.hpp"
#include "runner/text/number.hpp"
#include "runner/text/write_all.hpp"
#include "testrun/failure.hpp"

namespace testrun {
namespace {

// Notices never interleave: one is written at a time, process-wide.
std::mutex& notice_lock() {
  static std::mutex lock;
  return lock;
}

class FdSink final : public NoticeSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void write(std::string_view bytes) noexcept override { write_all(fd_, bytes); }

 private:
  int fd_;
};

class CaptureSink final : public NoticeSink {
 public:
  explicit CaptureSink(CaptureBuffer& buffer) : writer_(buffer) {}
  void write(std::string_view bytes) noexcept override {
    // This function is noexcept, so an exception escaping from the append would terminate the
    // process.
    try {
      writer_.append(bytes);
    } catch (...) {
      // Out of memory: the notice is lost, the failure still travels on.
    }
  }

 private:
  CaptureBuffer::Writer writer_;
};

}  // namespace

namespace {

// Whether the note is still to be shown: this process's own flag, or one in a page shared with
// the run's other processes.
std::atomic<bool>*& backtrace_note_pending() noexcept {
  static std::atomic<bool> own{true};
  static std::atomic<bool>* pending = &own;
  return pending;
}

std::atomic<BacktraceMode>& process_backtrace_mode() noexcept {
  static std::atomic<BacktraceMode> mode{BacktraceMode::off};
  return mode;
}

std::atomic<bool>& process_break_on_failure() noexcept {
  static std::atomic<bool> on{false};
  return on;
}

// A tracer's process id other than 0 in /proc/self/status.
bool debugger_attached() noexcept {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char status[4096];
  const ssize_t got = ::read(fd, status, sizeof status - 1);
  ::close(fd);
  if (got <= 0) return false;
  const std::string_view text(status, static_cast<std::size_t>(got));
  constexpr std::string_view field = "\nTracerPid:";
  const std::size_t at = text.find(field);
  if (at == std::string_view::npos) return false;
  const std::size_t digit = text.find_first_not_of(" \t", at + field.size());
  return digit != std::string_view::npos && text[digit] >= '1' && text[digit] <= '9';
}

// Its own frame, so that the debugger shows the failure's path just above.
[[gnu::noinline]] void stop_in_debugger() noexcept { ::raise(SIGTRAP); }

}  // namespace

void set_break_on_failure(bool on) noexcept { process_break_on_failure().store(on, std::memory_order_release); }

bool break_on_failure() noexcept { return process_break_on_failure().load(std::memory_order_acquire); }

namespace {

void break_if_debugged() noexcept {
  if (break_on_failure() && debugger_attached()) stop_in_debugger();
}

}  // namespace

bool take_backtrace_note() noexcept { return backtrace_note_pending()->exchange(false); }

void share_backtrace_note() noexcept {
  std::atomic<bool>*& pending = backtrace_note_pending();
  void* page = ::mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return;
  // Lives as long as the process, as the flag it takes over from does.
  pending = new (page) std::atomic<bool>(pending->load());
}

void keep_backtrace_note_here() noexcept {
  static std::atomic<bool> copy{true};
  std::atomic<bool>*& pending = backtrace_note_pending();
  copy.store(pending->load());
  pending = &copy;
}

void set_backtrace_mode(BacktraceMode mode) noexcept {
  process_backtrace_mode().store(mode, std::memory_order_release);
}

BacktraceMode backtrace_mode() noexcept {
  return process_backtrace_mode().load(std::memory_order_acquire);
}

void write_notice_text(NoticeSink& sink, std::string_view thread_name, long thread_id,
                       SourceLocation location, std::string_view message) noexcept {
  // One buffer per number, because all three texts must still be intact when the pieces are copied
  // or written below.
  DecimalBuffer tid_digits, line_digits, column_digits;
  const std::string_view pieces[] = {
      "\nthread '",
      thread_name,
      "' (",
      format_decimal(tid_digits, thread_id),
      ") panicked at ",
      location.file != nullptr ? std::string_view(location.file) : std::string_view(),
      ":",
      format_decimal(line_digits, location.line),
      ":",
      format_decimal(column_digits, location.column),
      ":\n",
      message,
      "\n",
  };
  std::array<char, 512> composed;
  std::size_t used = 0;
  bool fits = true;
  for (const std::string_view piece : pieces) {
    // Subtracting cannot wrap, since `used` never exceeds 512. With 500 bytes used, a piece of 12
    // still fits and one of 13 does not.
    if (piece.size() > composed.size() - used) {
      fits = false;
      break;
    }
    std::memcpy(composed.data() + used, piece.data(), piece.size());
    used += piece.size();
  }
  if (fits) {
    sink.write(std::string_view(composed.data(), used));
    return;
  }
  // Nothing from `composed` has been written yet, so starting again at the first piece repeats no
  // text.
  for (const std::string_view piece : pieces) sink.write(piece);
}

namespace {

// `raised_from` is the return address into the code that raised the failure, or 0.
void write_raised_notice(SourceLocation location, std::string_view message,
                         std::uintptr_t raised_from) {
  const BacktraceMode mode = backtrace_mode();
  const long thread_id = static_cast<long>(::gettid());
  // The capture is taken from the thread while the notice is written into it.
  CaptureBuffer* const capture = set_current_capture(nullptr);
  // Uncaptured, the thread's unfinished line goes before the notice.
  if (capture == nullptr) flush_console_line();
  {
    const auto write_notice = [&](NoticeSink& sink) {
      std::lock_guard<std::mutex> lock(notice_lock());
      write_notice_text(sink, current_thread_name(), thread_id, location, message);
      write_backtrace_part(sink, mode, false, location, raised_from);
    };
    if (capture != nullptr) {
      CaptureSink sink(*capture);
      write_notice(sink);
    } else {
      FdSink sink(STDERR_FILENO);
      write_notice(sink);
    }
  }
  set_current_capture(capture);
  break_if_debugged();
}

}  // namespace

void write_failure_notice(SourceLocation location, std::string_view message) {
  write_raised_notice(location, message, 0);
}

void write_fatal_notice(int fd, SourceLocation location, std::string_view message) noexcept {
  FdSink sink(fd);
  write_fatal_notice(sink, location, message);
}

void write_fatal_notice(NoticeSink& sink, SourceLocation location, std::string_view message) noexcept {
  // The writes below may change errno, which code interrupted by a signal may still be about to
  // read.
  const int saved_errno = errno;
  // Waiting could block the crash report forever if the holder never runs again. Without the lock
  // the notice is still written, and may then mix with another.
  const bool locked = notice_lock().try_lock();
  write_notice_text(sink, current_thread_name(), static_cast<long>(::gettid()), location, message);
  try {
    write_backtrace_part(sink, backtrace_mode(), true, location);
  } catch (...) {
  }
  // Unlocking a mutex this thread did not acquire is undefined, hence the flag.
  if (locked) notice_lock().unlock();
  errno = saved_errno;
}

// Not inlined, so that its return address lies in the code that raised the failure.
[[gnu::noinline]] void raise_failure(std::string message, SourceLocation location) {
  const auto raised_from = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  // Collected before the throw, because unwinding destroys the scopes. The notice and the thrown
  // Failure both carry these lines.
  message += FailureContext::lines();
  write_raised_notice(location, message, raised_from);
#if defined(TESTRUN_FAILURE_ABORTS)
  std::abort();
#else
  throw Failure(std::move(message));
#endif
}

}  // namespace testrun
