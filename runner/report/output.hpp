#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "runner/text/descriptor_file.hpp"

namespace testrun {

// A colour of the standard 8-colour palette (8 to 15 are the bright variants).
enum class TermColor : std::uint8_t {
  black = 0, red = 1, green = 2, yellow = 3, blue = 4, magenta = 5, cyan = 6, white = 7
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
  // The writes between these two are the pieces of one line, made one after another: an output
  // that checks its descriptor before a write looks once for them all.
  virtual void begin_line() {}
  virtual void end_line() {}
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
