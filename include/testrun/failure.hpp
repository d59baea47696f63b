#pragma once

#include <iosfwd>

#include "source_location.hpp"
#include "text.hpp"

namespace testrun {

// The payload of a raised failure. It deliberately does not derive from std::exception, so that
// a test's own `catch (const std::exception&)` does not swallow a failed assertion.
class Failure {
 public:
  explicit Failure(std::string message);
  explicit Failure(const TextBuilder& message);
  Failure(const Failure& other);
  Failure& operator=(const Failure& other);
  ~Failure();
  const std::string& message() const noexcept { return *message_; }

 private:
  std::string* message_;  // never null
};

// Writes the failure notice for the calling thread, then throws Failure with the message and
// the lines of the thread's FailureContext scopes (or, in a build with TESTRUN_FAILURE_ABORTS,
// ends the process).
[[noreturn]] void raise_failure(std::string message,
                                SourceLocation location = SourceLocation::current());
[[noreturn]] void raise_failure(const char* message,
                                SourceLocation location = SourceLocation::current());
[[noreturn]] void raise_failure(const TextBuilder& message,
                                SourceLocation location = SourceLocation::current());

// One line of context that every failure raised or reported on this thread carries while the
// object lives ("  scope: TEXT" after the message, outermost first). Scopes nest; each thread
// has its own stack, so a scope on a test's thread says nothing about threads it starts.
class FailureContext {
 public:
  explicit FailureContext(TextBuilder text) noexcept;
  ~FailureContext();
  FailureContext(const FailureContext&) = delete;
  FailureContext& operator=(const FailureContext&) = delete;

  // The calling thread's scope lines, each led by a line feed; empty outside every scope.
  static std::string lines();

 private:
  TextBuilder text_;
  const FailureContext* outer_;
};

}  // namespace testrun
