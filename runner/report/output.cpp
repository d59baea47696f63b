/*
 * Implements the places a report's text can go: a descriptor, a string in memory, and a colour
 * layer on top of another output. The colour layer sends its escape sequences through the same
 * base output as the text, so the two keep their order. choose_console_terminal picks the layer
 * from the values it is given, and open_console_terminal calls it with those of the environment.
 */
#include "runner/report/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "runner/report/terminal.hpp"
#include "runner/text/env.hpp"
#include "runner/text/write_all.hpp"

namespace testrun {
namespace {

// Standard output, unbuffered: every write reaches the descriptor before it returns.
class StdoutOutput final : public ReportOutput {
 public:
  explicit StdoutOutput(int fd) : file_(fd) {}
  std::error_code write_all(std::string_view bytes) override {
    // Outside a line the flag stays false, so every write checks the descriptor. Within one, the
    // first check that succeeds covers the remaining pieces; a failed check leaves the flag unset,
    // so the next write looks again.
    if (!line_checked_) {
      if (std::error_code error = file_.check()) return error;
      line_checked_ = in_line_;
    }
    return testrun::write_all(file_.fd(), bytes);
  }
  std::error_code flush() override { return {}; }
  void begin_line() override {
    in_line_ = true;
    line_checked_ = false;
  }
  void end_line() override {
    in_line_ = false;
    line_checked_ = false;
  }

 private:
  DescriptorFile file_;
  bool in_line_ = false;
  bool line_checked_ = false;  // within a line, once its first write has looked
};

class StringOutput final : public ReportOutput {
 public:
  StringOutput(std::shared_ptr<std::string> sink, bool as_color_terminal)
      : sink_(std::move(sink)), color_(as_color_terminal) {}

  std::error_code write_all(std::string_view bytes) override {
    sink_->append(bytes);
    return {};
  }
  std::error_code flush() override { return {}; }
  bool is_color_terminal() const override { return color_; }
  std::error_code set_foreground(TermColor color) override {
    // The marker holds the numeric value: TermColor::red appends "{color:1}".
    if (color_) *sink_ += "{color:" + std::to_string(static_cast<int>(color)) + "}";
    return {};
  }
  std::error_code reset_colors() override {
    if (color_) *sink_ += "{reset}";
    return {};
  }

 private:
  std::shared_ptr<std::string> sink_;
  bool color_;
};

}  // namespace

std::error_code ColorTerminal::set_foreground(TermColor color) {
  const auto n = static_cast<std::size_t>(color);
  // A colour outside the table, or one with an empty sequence, counts as success with nothing
  // written, so the caller goes on and the text appears uncoloured.
  if (n >= description_.foreground.size() || description_.foreground[n].empty()) return {};
  return base_->write_all(description_.foreground[n]);
}

std::error_code ColorTerminal::reset_colors() {
  if (description_.reset.empty()) return {};
  return base_->write_all(description_.reset);
}

TermDescription builtin_8_color_description() {
  TermDescription description;
  // The digit is both the index and the last character of the code: '3' fills entry 3,
  // TermColor::yellow, with ESC[33m.
  for (char digit = '0'; digit <= '7'; ++digit) {
    const auto n = static_cast<std::size_t>(digit - '0');
    description.foreground[n] = std::string("\x1b[3") + digit + "m";
  }
  description.reset = "\x1b[0m";
  return description;
}

std::unique_ptr<ReportOutput> choose_console_terminal(const std::optional<std::string>& term,
                                                      const std::optional<std::string>& msyscon,
                                                      std::unique_ptr<ReportOutput> base) {
  // MSYSCON is looked at only when TERM is set but read_terminfo has no description for it. With
  // TERM unset the result has no colour effect, whatever MSYSCON says.
  if (term) {
    if (std::optional<TermDescription> description = read_terminfo(*term)) {
      return std::make_unique<ColorTerminal>(std::move(base), std::move(*description));
    }
    if (msyscon == "mintty.exe") {
      return std::make_unique<ColorTerminal>(std::move(base), builtin_8_color_description());
    }
  }
  return std::make_unique<NoEffectColorTerminal>(std::move(base));
}

std::unique_ptr<ReportOutput> open_console_terminal(int fd) {
  return choose_console_terminal(env_text("TERM"), env_text("MSYSCON"), plain_stdout(fd));
}

std::unique_ptr<ReportOutput> plain_stdout(int fd) { return std::make_unique<StdoutOutput>(fd); }

std::unique_ptr<ReportOutput> string_output(std::shared_ptr<std::string> sink,
                                            bool as_color_terminal) {
  return std::make_unique<StringOutput>(std::move(sink), as_color_terminal);
}

}  // namespace testrun
