#pragma once

#include <string>
#include <string_view>

#include "runner/notice/source_location.hpp"

namespace testrun {

// The payload of a raised failure. It deliberately does not derive from std::exception, so that
// a test's own `catch (const std::exception&)` does not swallow a failed assertion.
class Failure {
 public:
  explicit Failure(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// Writes the failure notice for the calling thread, then throws Failure with the message and
// the lines of the thread's FailureContext scopes (or, in a build with TESTRUN_FAILURE_ABORTS,
// ends the process).
[[noreturn]] void raise_failure(std::string message,
                                SourceLocation location = SourceLocation::current());

// The notice alone: thread, location, message and the backtrace part, to the calling thread's
// capture buffer when it has one, else to standard error. Write errors are ignored.
void write_failure_notice(SourceLocation location, std::string_view message);

}  // namespace testrun
