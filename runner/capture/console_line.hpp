#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace testrun {

// Uncaptured output of one thread, written a line at a time: one write per run of whole
// lines, never one per `<<`, so lines of threads never mix. The unfinished rest waits for its
// line feed, for a write to the other descriptor, or for flush(); a line longer than
// `longest_line` goes out in pieces.
//
// On the descriptor named `gathered_fd` (standard output when it is not a terminal) whole
// lines also wait, up to `gathered` bytes of them, and go out together at a line boundary.
// What a thread gathered stays reachable through flush_console_lines(), so the end of the
// process, on any thread, still writes its whole lines.
class ConsoleLine {
 public:
  static constexpr std::size_t longest_line = 64 * 1024;
  static constexpr std::size_t gathered = 4 * 1024;

  explicit ConsoleLine(int gathered_fd = -1) noexcept : gathered_fd_(gathered_fd) {}
  bool gathers() const noexcept { return gathered_fd_ >= 0; }
  ConsoleLine(const ConsoleLine&) = delete;
  ConsoleLine& operator=(const ConsoleLine&) = delete;
  ~ConsoleLine();

  void write(int fd, std::string_view bytes) noexcept {
    // Most pieces of a `<<` only join the gathering: no search, no call.
    const std::size_t used = used_.load(std::memory_order_relaxed);
    if (fd == fd_ && fd == gathered_fd_ && used < gathered && bytes.size() < gathered - used &&
        gathering_) {
      std::memcpy(gathering_.get() + used, bytes.data(), bytes.size());
      used_.store(used + bytes.size(), std::memory_order_release);
      return;
    }
    write_slow(fd, bytes);
  }
  // Writes the unfinished line, if any. Async-signal-safe, also on the line's own thread.
  void flush() noexcept;
  // From another thread: writes the whole lines gathered so far. Gives up rather than wait
  // long for the line's own thread. Async-signal-safe.
  void flush_whole_lines() noexcept;

 private:
  friend class LiveLines;

  void write_slow(int fd, std::string_view bytes) noexcept;
  void gather(std::string_view bytes) noexcept;
  // The end of the last whole line gathered, found by looking only at bytes not looked at yet.
  std::size_t whole_lines(std::size_t used) noexcept;
  // Writes the gathered bytes up to `end`; the caller holds the claim.
  void write_gathered(std::size_t end) noexcept;
  void write_pending(int fd, std::string_view bytes) noexcept;
  void keep(std::string_view bytes) noexcept;
  void flush_pending() noexcept;

  // Of the descriptor that is not gathered: the unfinished line.
  std::string pending_;
  int fd_ = -1;  // the descriptor written last
  const int gathered_fd_;

  // Of the gathered descriptor. The line's thread appends past `used_` without a lock and
  // publishes `used_` after every piece; line feeds are looked for only when the gathering is
  // full. Writing out and moving bytes takes `claim_`, which another thread takes too, to
  // write the whole lines of [written_, used_).
  std::unique_ptr<char[]> gathering_;
  std::atomic<std::size_t> used_{0};
  std::size_t whole_ = 0;     // of the line's thread: lines end there ...
  std::size_t searched_ = 0;  // ... as far as it has looked
  std::size_t written_ = 0;
  std::atomic_flag claim_;

  // Linked into the live lines once it first gathers something.
  bool live_ = false;
  ConsoleLine* prev_ = nullptr;
  ConsoleLine* next_ = nullptr;
};

// The calling thread's line, or null: its output is then written as it comes.
ConsoleLine* current_console_line() noexcept;

// Gives the calling thread a line for the scope's lifetime, and writes what is left of it at
// the end (the end of a test, or of a thread a test started). Whole lines are gathered on
// standard output unless it is a terminal.
class ScopedConsoleLine {
 public:
  // Without `gather`, whole lines go out as they end: for a process whose output must be on its
  // descriptor when it ends by any means, or is read from outside while it runs.
  explicit ScopedConsoleLine(bool gather = true) noexcept;
  ~ScopedConsoleLine();
  ScopedConsoleLine(const ScopedConsoleLine&) = delete;
  ScopedConsoleLine& operator=(const ScopedConsoleLine&) = delete;

 private:
  ConsoleLine line_;
  ConsoleLine* previous_;
};

// Writes the calling thread's unfinished line: before a notice, and on std::flush.
// Async-signal-safe.
void flush_console_line() noexcept;

// Before the process ends: the calling thread's line, and what every other thread has
// gathered (in the process that started them; a forked child writes only its own).
// Async-signal-safe; a line its thread is changing at that moment is skipped after a short wait.
void flush_console_lines() noexcept;

}  // namespace testrun
