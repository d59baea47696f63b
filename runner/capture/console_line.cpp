#include "runner/capture/console_line.hpp"

#include <new>

#include "runner/text/write_all.hpp"

namespace testrun {
namespace {
thread_local ConsoleLine* this_thread_line = nullptr;
}  // namespace

void ConsoleLine::write(int fd, std::string_view bytes) noexcept {
  // The thread's own order holds across its two descriptors.
  if (fd != fd_) {
    flush();
    fd_ = fd;
  }
  const std::size_t last_feed = bytes.rfind('\n');
  if (last_feed == std::string_view::npos) {
    keep(bytes);
    return;
  }
  const std::string_view whole = bytes.substr(0, last_feed + 1);
  if (pending_.empty()) {
    write_all(fd, whole);
  } else {
    try {
      pending_.append(whole);
      write_all(fd, pending_);
      pending_.clear();
    } catch (const std::bad_alloc&) {
      flush();
      write_all(fd, whole);
    }
  }
  keep(bytes.substr(last_feed + 1));
}

void ConsoleLine::keep(std::string_view bytes) noexcept {
  if (bytes.empty()) return;
  try {
    pending_.append(bytes);
  } catch (const std::bad_alloc&) {
    // Short of memory the bytes go out as they are rather than not at all.
    flush();
    write_all(fd_, bytes);
    return;
  }
  if (pending_.size() >= longest_line) flush();
}

void ConsoleLine::flush() noexcept {
  if (pending_.empty()) return;
  write_all(fd_, pending_);
  pending_.clear();
}

ConsoleLine* current_console_line() noexcept { return this_thread_line; }

ScopedConsoleLine::ScopedConsoleLine() noexcept : previous_(this_thread_line) {
  if (previous_ != nullptr) previous_->flush();
  this_thread_line = &line_;
}

ScopedConsoleLine::~ScopedConsoleLine() {
  line_.flush();
  this_thread_line = previous_;
}

void flush_console_line() noexcept {
  if (ConsoleLine* const line = this_thread_line) line->flush();
}

}  // namespace testrun
