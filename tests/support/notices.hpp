#pragma once

#include <string>

#include "runner/notice/notice.hpp"

namespace testrun::test_support {

// A notice written first in a process carries the backtrace note; later ones do not. Tests that
// share a process with others take the note off before comparing.
inline std::string without_note(std::string text) {
  const auto at = text.find(backtrace_note);
  if (at != std::string::npos) text.erase(at, backtrace_note.size());
  return text;
}

}  // namespace testrun::test_support
