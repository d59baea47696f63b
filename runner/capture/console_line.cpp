#include "runner/capture/console_line.hpp"

#include <sched.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <new>

#include "runner/text/write_all.hpp"

namespace testrun {
namespace {

thread_local ConsoleLine* this_thread_line = nullptr;

// A pipe takes a write of at most this many bytes whole, never mixed with another writer's.
constexpr std::size_t atomic_pipe_write = PIPE_BUF;
static_assert(ConsoleLine::gathered <= atomic_pipe_write);

// Spins only while the other side writes out a few KiB; a signal handler cannot wait for the
// thread it interrupted, so it tries a bounded number of times.
void take(std::atomic_flag& flag) noexcept {
  while (flag.test_and_set(std::memory_order_acquire)) ::sched_yield();
}

bool try_take(std::atomic_flag& flag) noexcept {
  constexpr int attempts = 1000;
  for (int i = 0; i < attempts; ++i) {
    if (!flag.test_and_set(std::memory_order_acquire)) return true;
    ::sched_yield();
  }
  return false;
}

// The position of the last line feed, or npos; the C library's search is vectorised, which
// counts with a line feed looked for in every piece of every `<<`.
std::size_t last_line_feed(std::string_view bytes) noexcept {
  if (bytes.empty()) return std::string_view::npos;
  const void* const found = ::memrchr(bytes.data(), '\n', bytes.size());
  return found == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
}

bool stdout_is_terminal() noexcept {
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal;
}

}  // namespace

// The lines holding gathered bytes, for the end of the process.
class LiveLines {
 public:
  static void add(ConsoleLine& line) noexcept {
    // A forked child never has its lines written from outside; and a lock another thread
    // held at the fork would never be given back.
    const pid_t self = ::getpid();
    const pid_t listing = process_.load(std::memory_order_relaxed);
    if (listing != 0 && listing != self) return;
    take(busy_);
    if (listing == 0) process_.store(self, std::memory_order_relaxed);
    line.next_ = head_;
    if (head_ != nullptr) head_->prev_ = &line;
    head_ = &line;
    line.live_ = true;
    busy_.clear(std::memory_order_release);
  }

  static void remove(ConsoleLine& line) noexcept {
    if (!line.live_) return;
    line.live_ = false;
    // In a forked child the list is a copy nobody walks, and its lock may never come back.
    if (process_.load(std::memory_order_relaxed) != ::getpid()) return;
    take(busy_);
    if (line.prev_ != nullptr) line.prev_->next_ = line.next_;
    if (line.next_ != nullptr) line.next_->prev_ = line.prev_;
    if (head_ == &line) head_ = line.next_;
    line.prev_ = line.next_ = nullptr;
    busy_.clear(std::memory_order_release);
  }

  static void flush_all_but(const ConsoleLine* own) noexcept {
    if (process_.load(std::memory_order_relaxed) != ::getpid() || !try_take(busy_)) return;
    for (ConsoleLine* line = head_; line != nullptr; line = line->next_) {
      if (line != own) line->flush_whole_lines();
    }
    busy_.clear(std::memory_order_release);
  }

 private:
  static constinit std::atomic_flag busy_;
  static constinit ConsoleLine* head_;
  static constinit std::atomic<pid_t> process_;  // the one whose threads are listed
};

constinit std::atomic_flag LiveLines::busy_;
constinit ConsoleLine* LiveLines::head_ = nullptr;
constinit std::atomic<pid_t> LiveLines::process_{0};

// Holds a line's claim; `held()` is false when it could not be had in time.
class Claim {
 public:
  Claim(std::atomic_flag& flag, bool wait) noexcept
      : flag_(flag), held_(wait ? (take(flag), true) : try_take(flag)) {}
  ~Claim() {
    if (held_) flag_.clear(std::memory_order_release);
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  bool held() const noexcept { return held_; }

 private:
  std::atomic_flag& flag_;
  bool held_;
};

ConsoleLine::~ConsoleLine() {
  LiveLines::remove(*this);
  flush();
}

void ConsoleLine::write_slow(int fd, std::string_view bytes) noexcept {
  // The thread's own order holds across its two descriptors.
  if (fd != fd_) {
    flush();
    fd_ = fd;
  }
  if (fd == gathered_fd_) {
    gather(bytes);
  } else {
    write_pending(fd, bytes);
  }
}

void ConsoleLine::write_pending(int fd, std::string_view bytes) noexcept {
  const std::size_t last_feed = last_line_feed(bytes);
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
      flush_pending();
      write_all(fd, whole);
    }
  }
  keep(bytes.substr(last_feed + 1));
}

// Whole lines wait until the next bytes would take them past `gathered`; what goes out is
// whole lines, in one write that a pipe keeps whole. Nothing here is locked but the rare
// writing out, so threads that print a lot do not wait on one another.
void ConsoleLine::gather(std::string_view bytes) noexcept {
  if (!gathering_) {
    gathering_.reset(new (std::nothrow) char[longest_line]);
    if (!gathering_) {
      write_all(fd_, bytes);  // short of memory: as it comes rather than not at all
      return;
    }
    LiveLines::add(*this);
  }
  std::size_t used = used_.load(std::memory_order_relaxed);
  if (used + bytes.size() > gathered) {
    const std::size_t whole = whole_lines(used);
    if (whole != 0 && whole + bytes.size() > gathered) {
      const Claim claim(claim_, true);
      write_gathered(whole);
      used = used_.load(std::memory_order_relaxed);
    }
  }
  if (used + bytes.size() > longest_line) {
    const Claim claim(claim_, true);
    write_gathered(used);
    used = 0;
    if (bytes.size() > longest_line) {
      write_all(fd_, bytes);
      return;
    }
  }
  std::memcpy(gathering_.get() + used, bytes.data(), bytes.size());
  used += bytes.size();
  used_.store(used, std::memory_order_release);
  if (used < gathered) return;
  // A run of lines longer than the gathering goes out at once, as it would ungathered; so
  // does an unfinished line that has grown too long to wait.
  const std::size_t whole = whole_lines(used);
  if (used - whole >= longest_line) {
    const Claim claim(claim_, true);
    write_gathered(used);
  } else if (whole >= gathered) {
    const Claim claim(claim_, true);
    write_gathered(whole);
  }
}

std::size_t ConsoleLine::whole_lines(std::size_t used) noexcept {
  if (searched_ < used) {
    const std::size_t last_feed =
        last_line_feed(std::string_view(gathering_.get() + searched_, used - searched_));
    if (last_feed != std::string_view::npos) whole_ = searched_ + last_feed + 1;
    searched_ = used;
  }
  return whole_;
}

void ConsoleLine::write_gathered(std::size_t end) noexcept {
  const std::size_t used = used_.load(std::memory_order_relaxed);
  if (end > written_) write_all(gathered_fd_, std::string_view(gathering_.get() + written_, end - written_));
  const std::size_t rest = used - end;
  if (rest != 0) std::memmove(gathering_.get(), gathering_.get() + end, rest);
  used_.store(rest, std::memory_order_relaxed);
  whole_ = whole_ > end ? whole_ - end : 0;
  searched_ = searched_ > end ? searched_ - end : 0;
  written_ = 0;
}

void ConsoleLine::keep(std::string_view bytes) noexcept {
  if (bytes.empty()) return;
  try {
    pending_.append(bytes);
  } catch (const std::bad_alloc&) {
    // Short of memory the bytes go out as they are rather than not at all.
    flush_pending();
    write_all(fd_, bytes);
    return;
  }
  if (pending_.size() >= longest_line) flush_pending();
}

void ConsoleLine::flush_pending() noexcept {
  if (pending_.empty()) return;
  write_all(fd_, pending_);
  pending_.clear();
}

void ConsoleLine::flush() noexcept {
  flush_pending();
  const std::size_t used = used_.load(std::memory_order_relaxed);
  if (used == 0) return;
  // Waits only a while: a signal handler may have interrupted this very thread's claim.
  const Claim claim(claim_, false);
  if (claim.held()) write_gathered(used);
}

// Looks for the line feeds itself: the line's thread may be appending at this very moment,
// but never before `used_`.
void ConsoleLine::flush_whole_lines() noexcept {
  const Claim claim(claim_, false);
  if (!claim.held()) return;
  const std::size_t used = used_.load(std::memory_order_acquire);
  if (used <= written_) return;
  const std::size_t last_feed =
      last_line_feed(std::string_view(gathering_.get() + written_, used - written_));
  if (last_feed == std::string_view::npos) return;
  const std::size_t whole = written_ + last_feed + 1;
  write_all(gathered_fd_, std::string_view(gathering_.get() + written_, whole - written_));
  written_ = whole;
}

ConsoleLine* current_console_line() noexcept { return this_thread_line; }

ScopedConsoleLine::ScopedConsoleLine(bool gather) noexcept
    : line_(gather && !stdout_is_terminal() ? STDOUT_FILENO : -1), previous_(this_thread_line) {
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

void flush_console_lines() noexcept {
  ConsoleLine* const own = this_thread_line;
  if (own != nullptr) own->flush();
  LiveLines::flush_all_but(own);
}

}  // namespace testrun
