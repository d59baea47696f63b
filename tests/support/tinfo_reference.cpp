// <term.h> defines macros that clash with the test framework, so it stays in this file.
#include "support/tinfo_reference.hpp"

#include <term.h>

namespace testrun::test_support {

std::optional<TinfoReference> tinfo_reference(const std::string& term_name) {
  int error = 0;
  if (setupterm(term_name.c_str(), 1, &error) != 0) return std::nullopt;
  TinfoReference reference;
  const char* setaf = tigetstr("setaf");
  const char* sgr0 = tigetstr("sgr0");
  if (setaf != nullptr && setaf != reinterpret_cast<const char*>(-1)) {
    for (int n = 0; n < 8; ++n) reference.setaf[n] = tiparm(setaf, n);
  }
  if (sgr0 != nullptr && sgr0 != reinterpret_cast<const char*>(-1)) reference.sgr0 = sgr0;
  del_curterm(set_curterm(nullptr));
  return reference;
}

bool tinfo_entry_loaded() { return cur_term != nullptr; }

}  // namespace testrun::test_support
