#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace testrun {

// A colour of the standard 8-colour palette (8 to 15 are the bright variants).
enum class TermColor : std::uint8_t {
  black = 0, red = 1, green = 2, yellow = 3, blue = 4, magenta = 5, cyan = 6, white = 7
};

// The open file a descriptor referred to when this was made. A test may close the runner's
// descriptor and open a file of its own that gets the same number; a writer asks this before
// each write, so that it never writes into, or closes, a file it did not open.
class DescriptorFile {
 public:
  explicit DescriptorFile(int fd) noexcept;
  int fd() const noexcept { return fd_; }
  // False once the number refers to another file or to none; always false when it referred to
  // none at the start.
  bool unchanged() const noexcept { return !check(); }
  // Why a write must not go ahead: EBADF for no file, then or now; for another file, an error
  // that says so.
  std::error_code check() const noexcept;

 private:
  int fd_;
  bool known_ = false;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

// Where a writer's text goes: standard output, either plain or through a colour terminal.
// Every write is complete (short writes are retried) or returns the error.
class ReportOutput {
 public:
  virtual ~ReportOutput() = default;
  virtual std::error_code write_all(std::string_view bytes) = 0;
  virtual std::error_code flush() = 0;
  // True for a colour terminal; plain outputs ignore the two colour operations.
  virtual bool is_color_terminal() const { return false; }
  virtual std::error_code set_foreground(TermColor) { return {}; }
  virtual std::error_code reset_colors() { return {}; }
};

// Standard output as a colour terminal: the terminfo entry named by TERM, else the built-in
// 8-colour description for MSYSCON=mintty.exe, else a terminal whose colour calls have no
// effect (where a console with text attributes would be). Never null.
std::unique_ptr<ReportOutput> open_console_terminal(int fd = 1);

// Plain standard output, unbuffered: write(2) on descriptor `fd` (1 unless standard output was
// moved for the run), retried on short writes and EINTR; a closed pipe is returned as EPIPE,
// a descriptor that no longer refers to the file it did at the start as DescriptorFile::check
// says.
std::unique_ptr<ReportOutput> plain_stdout(int fd = 1);

// An in-memory output for tests of the writers: text goes to `*sink`, colours are written as
// "{color:N}" and "{reset}" markers when `as_color_terminal` is set.
std::unique_ptr<ReportOutput> string_output(std::shared_ptr<std::string> sink,
                                            bool as_color_terminal = false);

}  // namespace testrun
