/*
 * Lays out a retried test's output under one numbered heading per attempt, or passes a single
 * attempt's output through uncopied.
 */
#include "runner/report/attempts.hpp"

#include <cstddef>

namespace testrun {

ShownOutput::ShownOutput(std::span<const FailedAttempt> failed, std::string_view last) : view_(last) {
  if (failed.empty()) return;
  std::size_t number = 1;
  for (const FailedAttempt& attempt : failed) {
    composed_ += "[attempt " + std::to_string(number++) + " failed]\n";
    composed_ += attempt.output.view();
    // The heading comes first, so back() is valid even when the attempt printed nothing.
    if (composed_.back() != '\n') composed_ += '\n';
    if (attempt.outcome.kind == TestOutcome::Kind::failed_with_message) {
      composed_ += failure_note(attempt.outcome.message);
      composed_ += '\n';
    }
  }
  composed_ += "[attempt " + std::to_string(number) + "]\n";
  composed_ += last;
  // Taken last, since appending may move the text.
  view_ = composed_;
}

std::string failure_note(std::string_view message) { return "note: " + std::string(message); }

}  // namespace testrun
