#include "runner/execution/capture/capture.hpp"

#include <unistd.h>

#include <iostream>
#include <new>
#include <streambuf>

#include "runner/text/write_all.hpp"

namespace testrun {
namespace {

thread_local CaptureBuffer* this_thread_capture = nullptr;

// Shared by every thread, so it keeps no put area: each write goes to the writer's own
// capture (under that buffer's lock) or straight to the descriptor.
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

  // Nothing is ever held back.
  int sync() override { return 0; }

 private:
  // A test's print never fails: a closed console, or a buffer that cannot grow, must not turn
  // std::cout bad for the rest of the process.
  void route(std::string_view bytes) {
    if (CaptureBuffer* const capture = this_thread_capture) {
      try {
        if (capture->append(bytes)) return;
      } catch (const std::bad_alloc&) {
        // Out of memory: the bytes go to the console rather than nowhere.
      }
    }
    write_all(fd_, bytes);
  }

  int fd_;
};

}  // namespace

bool CaptureBuffer::append(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  bytes_.append(bytes);
  return true;
}

std::string CaptureBuffer::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out = std::move(bytes_);
  bytes_.clear();
  return out;
}

std::string CaptureBuffer::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  std::string out = std::move(bytes_);
  bytes_.clear();
  return out;
}

CaptureBuffer* current_capture() noexcept { return this_thread_capture; }

CaptureBuffer* set_current_capture(CaptureBuffer* buffer) noexcept {
  CaptureBuffer* previous = this_thread_capture;
  this_thread_capture = buffer;
  return previous;
}

void install_output_capture() {
  static const bool installed = [] {
    // Never destroyed: tests and static destructors may print until the very end.
    auto* out = new DispatchingStreamBuf(STDOUT_FILENO);
    auto* err = new DispatchingStreamBuf(STDERR_FILENO);
    std::cout.flush();
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    std::clog.rdbuf(err);
    return true;
  }();
  (void)installed;
}

}  // namespace testrun
