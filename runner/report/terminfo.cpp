// Kept apart: <term.h> defines many short macros that must not reach other code.
#include <cstddef>
#include <optional>
#include <string>

#include "runner/report/terminal.hpp"

#ifdef TESTRUN_TERMINFO_SONAME
#include <dlfcn.h>
#endif
#include <term.h>

namespace testrun {
namespace {

constexpr int setup_ok = 0;  // curses' OK, which <term.h> alone does not define

// The functions of the terminal library this file calls.
struct TerminalLibrary {
  decltype(&::setupterm) setup = nullptr;
  decltype(&::tigetstr) string = nullptr;
  decltype(&::tigetnum) number = nullptr;
  decltype(&::tiparm) expand = nullptr;
  decltype(&::set_curterm) set_current = nullptr;
  decltype(&::del_curterm) free_terminal = nullptr;
};

#ifdef TESTRUN_TERMINFO_SONAME
// Opened only when a terminal's colours are asked for: linked, the library would be loaded at
// every start, also by runs whose output goes to a file or a pipe. It stays mapped after the
// close: what setupterm keeps for the process is reached from the library's own data.
class OpenedLibrary {
 public:
  OpenedLibrary() : handle_(::dlopen(TESTRUN_TERMINFO_SONAME, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
  ~OpenedLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  OpenedLibrary(const OpenedLibrary&) = delete;
  OpenedLibrary& operator=(const OpenedLibrary&) = delete;

  // Nothing when the library or one of its functions is not there.
  std::optional<TerminalLibrary> functions() const {
    if (handle_ == nullptr) return std::nullopt;
    TerminalLibrary library;
    const bool found = find(library.setup, "setupterm") && find(library.string, "tigetstr") &&
                       find(library.number, "tigetnum") && find(library.expand, "tiparm") &&
                       find(library.set_current, "set_curterm") &&
                       find(library.free_terminal, "del_curterm");
    if (!found) return std::nullopt;
    return library;
  }

 private:
  template <typename Function>
  bool find(Function& function, const char* name) const {
    function = reinterpret_cast<Function>(::dlsym(handle_, name));
    return function != nullptr;
  }

  void* handle_;
};
#else
class OpenedLibrary {
 public:
  std::optional<TerminalLibrary> functions() const {
    return TerminalLibrary{&::setupterm, &::tigetstr, &::tigetnum, &::tiparm, &::set_curterm, &::del_curterm};
  }
};
#endif

// A capability string, or nothing when the entry lacks it or it is not a string capability.
std::optional<std::string> string_capability(const TerminalLibrary& library, const char* name) {
  const char* value = library.string(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<TermDescription> read_terminfo(const std::string& term_name) {
  if (term_name.empty()) return std::nullopt;
  const OpenedLibrary opened;
  const std::optional<TerminalLibrary> found = opened.functions();
  if (!found) return std::nullopt;
  const TerminalLibrary& library = *found;
  int error = 0;
  // With an error pointer setupterm reports instead of printing or exiting.
  if (library.setup(term_name.c_str(), 1, &error) != setup_ok) return std::nullopt;
  TermDescription description;
  const std::optional<std::string> setaf = string_capability(library, "setaf");
  const std::optional<std::string> setab = string_capability(library, "setab");
  int colors = 0;
  if (setaf && setab) {
    colors = library.number("colors");
    if (colors < 0) colors = 0;
  }
  for (std::size_t n = 0; n < description.foreground.size(); ++n) {
    if (static_cast<int>(n) >= colors) break;
    const char* expanded = library.expand(setaf->c_str(), static_cast<int>(n));
    if (expanded != nullptr) description.foreground[n] = expanded;
  }
  for (const char* name : {"sgr0", "sgr", "op"}) {
    if (const std::optional<std::string> reset = string_capability(library, name)) {
      // Expanded with every parameter 0 (sgr takes nine: all attributes off).
      const char* expanded = library.expand(reset->c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0);
      if (expanded != nullptr) description.reset = expanded;
      break;
    }
  }
  library.free_terminal(library.set_current(nullptr));
  return description;
}

}  // namespace testrun
