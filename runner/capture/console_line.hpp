#pragma once

#include <string>
#include <string_view>

namespace testrun {

// Uncaptured output of one thread, written a line at a time: one write per run of whole
// lines, never one per `<<`, so lines of threads never mix. The unfinished rest waits for its
// line feed, for a write to the other descriptor, or for flush(); a line longer than
// `longest_line` goes out in pieces.
class ConsoleLine {
 public:
  static constexpr std::size_t longest_line = 64 * 1024;

  ConsoleLine() = default;
  ConsoleLine(const ConsoleLine&) = delete;
  ConsoleLine& operator=(const ConsoleLine&) = delete;
  ~ConsoleLine() { flush(); }

  void write(int fd, std::string_view bytes) noexcept;
  // Writes the unfinished line, if any. Async-signal-safe.
  void flush() noexcept;

 private:
  void keep(std::string_view bytes) noexcept;

  std::string pending_;
  int fd_ = -1;
};

// The calling thread's line, or null: its output is then written as it comes.
ConsoleLine* current_console_line() noexcept;

// Gives the calling thread `line` for the scope's lifetime, and writes what is left of it at
// the end (the end of a test, or of a thread a test started).
class ScopedConsoleLine {
 public:
  ScopedConsoleLine() noexcept;
  ~ScopedConsoleLine();
  ScopedConsoleLine(const ScopedConsoleLine&) = delete;
  ScopedConsoleLine& operator=(const ScopedConsoleLine&) = delete;

 private:
  ConsoleLine line_;
  ConsoleLine* previous_;
};

// Writes the calling thread's unfinished line: before a notice, and before the process ends.
// Async-signal-safe.
void flush_console_line() noexcept;

}  // namespace testrun
