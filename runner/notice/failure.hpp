#pragma once

#include <string>
#include <string_view>

#include "testrun/failure.hpp"
#include "testrun/source_location.hpp"

namespace testrun {

// The notice alone: thread, location, message and the backtrace part, to the calling thread's
// capture buffer when it has one, else to standard error. Write errors are ignored.
void write_failure_notice(SourceLocation location, std::string_view message);

}  // namespace testrun
