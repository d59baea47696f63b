#include "runner/report/writers.hpp"

namespace testrun {

bool console_uses_color(ColorMode mode, bool no_capture, bool stdout_is_terminal) {
  switch (mode) {
    case ColorMode::always: return true;
    case ColorMode::never: return false;
    case ColorMode::auto_color: break;
  }
  // Uncaptured test output would interleave with colour codes.
  return !no_capture && stdout_is_terminal;
}

}  // namespace testrun
