#include "runner/capture/capture.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <streambuf>
#include <utility>

#if defined(__GLIBCXX__)
#include <ext/stdio_sync_filebuf.h>
#endif

#include "runner/capture/console_line.hpp"
#include "runner/text/write_all.hpp"

namespace testrun {
namespace {

thread_local CaptureBuffer* this_thread_capture = nullptr;

// Shared by every thread, so it keeps no put area: each write goes to the writer's own
// capture, or its own console line, or straight to the descriptor. Nothing here takes a lock
// or makes a system call for a captured write.
class DispatchingStreamBuf final : public std::streambuf {
 public:
  explicit DispatchingStreamBuf(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    route(std::string_view(&byte, 1));
    return c;
  }

  std::streamsize xsputn(const char* data, std::streamsize count) override {
    if (count > 0) route(std::string_view(data, static_cast<std::size_t>(count)));
    return count;
  }

  // A flush writes the calling thread's unfinished console line.
  int sync() override {
    flush_console_line();
    return 0;
  }

 private:
  // A test's print never fails: a closed console, or a buffer that cannot grow, must not turn
  // std::cout bad for the rest of the process.
  // Out of memory, the bytes go to the console rather than nowhere.
  void route(std::string_view bytes) noexcept {
    if (CaptureBuffer* const capture = this_thread_capture) {
      if (capture->append(bytes)) return;
    }
    if (ConsoleLine* const line = current_console_line()) {
      line->write(fd_, bytes);
    } else {
      write_all(fd_, bytes);
    }
  }

  int fd_;
};

struct StandardBuffers {
  std::streambuf* out;
  std::streambuf* err;
};

// Set once, by install_output_capture.
std::atomic<const StandardBuffers*> installed_buffers{nullptr};

// libstdc++ gives every standard stream a buffer of its own at the first
// sync_with_stdio(false), replacing the capture's: a test's call would send its output, and
// every later test's, past the capture into a buffer the end of the process writes out. Done
// here first, that call finds nothing left to do. The streams the capture leaves alone get
// back buffers that go through C stdio, as before, so they stay safe to share between threads.
void detach_from_stdio_sync() {
#if defined(__GLIBCXX__)
  std::ios_base::sync_with_stdio(false);
  using Narrow = __gnu_cxx::stdio_sync_filebuf<char>;
  using Wide = __gnu_cxx::stdio_sync_filebuf<wchar_t>;
  std::cin.rdbuf(new Narrow(stdin));
  std::wcin.rdbuf(new Wide(stdin));
  std::wcout.rdbuf(new Wide(stdout));
  auto* const wide_err = new Wide(stderr);
  std::wcerr.rdbuf(wide_err);
  std::wclog.rdbuf(wide_err);
#endif
}

}  // namespace

bool CaptureBuffer::append_locked(std::string_view bytes) noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  return !closed_ && bytes_.append(bytes);
}

void CaptureBuffer::share() noexcept {
  // Already shared when the caller is itself a thread that shares it: nothing is written.
  if (!shared_.load(std::memory_order_relaxed)) shared_.store(true, std::memory_order_relaxed);
}

OutputBytes CaptureBuffer::take() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(bytes_, OutputBytes());
}

OutputBytes CaptureBuffer::close() {
  const std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  return std::exchange(bytes_, OutputBytes());
}

CaptureBuffer* current_capture() noexcept { return this_thread_capture; }

CaptureBuffer* set_current_capture(CaptureBuffer* buffer) noexcept {
  CaptureBuffer* previous = this_thread_capture;
  this_thread_capture = buffer;
  return previous;
}

void install_output_capture() {
  static const bool installed = [] {
    std::cout.flush();
    detach_from_stdio_sync();
    // Never destroyed: tests and static destructors may print until the very end.
    auto* const buffers = new StandardBuffers{new DispatchingStreamBuf(STDOUT_FILENO),
                                              new DispatchingStreamBuf(STDERR_FILENO)};
    std::cout.rdbuf(buffers->out);
    std::cerr.rdbuf(buffers->err);
    std::clog.rdbuf(buffers->err);
    installed_buffers.store(buffers, std::memory_order_release);
    return true;
  }();
  (void)installed;
}

void restore_output_capture() noexcept {
  const StandardBuffers* const buffers = installed_buffers.load(std::memory_order_acquire);
  if (buffers == nullptr) return;
  // Compared, never used: the buffer a test left may be gone with the test.
  if (std::cout.rdbuf() != buffers->out) std::cout.rdbuf(buffers->out);
  if (std::cerr.rdbuf() != buffers->err) std::cerr.rdbuf(buffers->err);
  if (std::clog.rdbuf() != buffers->err) std::clog.rdbuf(buffers->err);
}

}  // namespace testrun
