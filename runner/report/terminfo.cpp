// Kept apart: <term.h> defines many short macros that must not reach other code.
#include <cstddef>
#include <optional>
#include <string>

#include "runner/report/terminal.hpp"

#include <term.h>

namespace testrun {
namespace {

constexpr int setup_ok = 0;  // curses' OK, which <term.h> alone does not define

// A capability string, or nothing when the entry lacks it or it is not a string capability.
std::optional<std::string> string_capability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<TermDescription> read_terminfo(const std::string& term_name) {
  if (term_name.empty()) return std::nullopt;
  int error = 0;
  // With an error pointer setupterm reports instead of printing or exiting.
  if (setupterm(term_name.c_str(), 1, &error) != setup_ok) return std::nullopt;
  TermDescription description;
  const std::optional<std::string> setaf = string_capability("setaf");
  const std::optional<std::string> setab = string_capability("setab");
  int colors = 0;
  if (setaf && setab) {
    colors = tigetnum("colors");
    if (colors < 0) colors = 0;
  }
  for (std::size_t n = 0; n < description.foreground.size(); ++n) {
    if (static_cast<int>(n) >= colors) break;
    const char* expanded = tiparm(setaf->c_str(), static_cast<int>(n));
    if (expanded != nullptr) description.foreground[n] = expanded;
  }
  for (const char* name : {"sgr0", "sgr", "op"}) {
    if (const std::optional<std::string> reset = string_capability(name)) {
      // Expanded with every parameter 0 (sgr takes nine: all attributes off).
      const char* expanded = tiparm(reset->c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0);
      if (expanded != nullptr) description.reset = expanded;
      break;
    }
  }
  del_curterm(set_curterm(nullptr));
  return description;
}

}  // namespace testrun
