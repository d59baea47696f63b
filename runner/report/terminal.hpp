#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "runner/report/output.hpp"

namespace testrun {

// The colour strings of one terminal, copied out of its description when it is opened.
struct TermDescription {
  // Set-foreground sequence per colour; empty for colours at or above the colour count.
  std::array<std::string, 16> foreground;
  std::string reset;  // may be empty: resetting then writes nothing

  friend bool operator==(const TermDescription&, const TermDescription&) = default;
};

// The terminfo entry for `term_name` through the system terminal library, or nothing when no
// entry is found. Never prints and leaves no terminal library state behind.
std::optional<TermDescription> read_terminfo(const std::string& term_name);

// ESC[3Nm for colours 0..7 and ESC[0m, for the terminal emulator that has no entry of its own.
TermDescription builtin_8_color_description();

// An output that writes colour sequences of `description` in-band through `base`.
class ColorTerminal final : public ReportOutput {
 public:
  ColorTerminal(std::unique_ptr<ReportOutput> base, TermDescription description)
      : base_(std::move(base)), description_(std::move(description)) {}

  std::error_code write_all(std::string_view bytes) override { return base_->write_all(bytes); }
  std::error_code flush() override { return base_->flush(); }
  bool is_color_terminal() const override { return true; }
  std::error_code set_foreground(TermColor color) override;
  std::error_code reset_colors() override;
  void begin_line() override { base_->begin_line(); }
  void end_line() override { base_->end_line(); }

 private:
  std::unique_ptr<ReportOutput> base_;
  TermDescription description_;
};

// A colour terminal whose colour operations have no effect: stands where a console with text
// attributes would, so the writers behave as on a colour console and the bytes stay plain.
class NoEffectColorTerminal final : public ReportOutput {
 public:
  explicit NoEffectColorTerminal(std::unique_ptr<ReportOutput> base) : base_(std::move(base)) {}

  std::error_code write_all(std::string_view bytes) override { return base_->write_all(bytes); }
  std::error_code flush() override { return base_->flush(); }
  bool is_color_terminal() const override { return true; }
  // An attribute change first flushes what was written under the previous colour.
  std::error_code set_foreground(TermColor) override { return base_->flush(); }
  std::error_code reset_colors() override { return base_->flush(); }
  void begin_line() override { base_->begin_line(); }
  void end_line() override { base_->end_line(); }

 private:
  std::unique_ptr<ReportOutput> base_;
};

// The terminal choice for given TERM and MSYSCON values (nothing for unset), over `base`.
std::unique_ptr<ReportOutput> choose_console_terminal(const std::optional<std::string>& term,
                                                      const std::optional<std::string>& msyscon,
                                                      std::unique_ptr<ReportOutput> base);

}  // namespace testrun
