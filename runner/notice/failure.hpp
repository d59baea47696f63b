#pragma once

#include <string>
#include <string_view>

#include "testrun/failure.hpp"
#include "testrun/source_location.hpp"

namespace testrun {

// The notice alone: thread, location, message and the backtrace part, to the calling thread's
// capture buffer when it has one, else to standard error. Write errors are ignored.
void write_failure_notice(SourceLocation location, std::string_view message);

// The open sections of the test on the calling thread ("outer / inner"), which its failures
// name after their scope lines; null or empty outside every section. The text must outlive
// its setting.
void set_section_path(const std::string* path) noexcept;

}  // namespace testrun
