// Stands in for terminfo.cpp in builds without the terminal library: every named terminal but
// "dumb" gets the built-in 8-colour sequences. The definition names its declaration in full,
// so a change of that fails to compile here rather than to link.
#include <optional>
#include <string>

#include "runner/report/terminal.hpp"

std::optional<testrun::TermDescription> testrun::read_terminfo(const std::string& term_name) {
  if (term_name.empty()) return std::nullopt;
  if (term_name == "dumb") return TermDescription{};
  return builtin_8_color_description();
}
