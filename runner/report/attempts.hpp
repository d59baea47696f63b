#pragma once

#include <span>
#include <string>
#include <string_view>

#include "runner/records/run_records.hpp"

namespace testrun {

// A test's output as every report shows it. After failed attempts: each of them under
// "[attempt N failed]", on whole lines, with its failure's note; then "[attempt N]" and the
// last attempt's output. Without failed attempts, the output itself, not copied.
class ShownOutput {
 public:
  ShownOutput(std::span<const FailedAttempt> failed, std::string_view last);
  explicit ShownOutput(const FinishedTest& finished)
      : ShownOutput(finished.failed_attempts, finished.stdout_bytes.view()) {}
  explicit ShownOutput(const CapturedTest& captured)
      : ShownOutput(captured.failed_attempts, captured.output.view()) {}
  ShownOutput(const ShownOutput&) = delete;
  ShownOutput& operator=(const ShownOutput&) = delete;

  std::string_view view() const noexcept { return view_; }

 private:
  std::string composed_;
  std::string_view view_;
};

// The line the console adds under a failure that came with a message: "note: " and the
// message, with no line feed.
std::string failure_note(std::string_view message);

}  // namespace testrun
