#pragma once

#include <string>

namespace testrun {

// One line of context that every failure raised or reported on this thread carries while the
// object lives ("  scope: TEXT" after the message, outermost first). Scopes nest; each thread
// has its own stack, so a scope on a test's thread says nothing about threads it starts.
class FailureContext {
 public:
  explicit FailureContext(std::string text) noexcept;
  ~FailureContext();
  FailureContext(const FailureContext&) = delete;
  FailureContext& operator=(const FailureContext&) = delete;

  // The calling thread's scope lines, each led by a line feed; empty outside every scope.
  static std::string lines();

 private:
  std::string text_;
  const FailureContext* outer_;
};

}  // namespace testrun
