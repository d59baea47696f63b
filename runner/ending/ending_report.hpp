#pragma once

#include <sys/types.h>

#include <memory>
#include <span>

#include "runner/records/run_records.hpp"

namespace testrun {

// While this lives, a process that the crash hook or the exit hook ends first lets `writer`
// complete its report (ReportFormatter::process_ending). The memory for the report's copy of
// the notice is set aside here, since the ending path may not allocate. A forked child's
// ending leaves the report alone.
class EndingReport {
 public:
  explicit EndingReport(ReportFormatter& writer);
  // Should a hook have taken the report, the process is ending: this waits for it to end.
  ~EndingReport();
  EndingReport(const EndingReport&) = delete;
  EndingReport& operator=(const EndingReport&) = delete;

  // For the hooks.
  std::span<char> notice_memory() noexcept;
  void complete(const ProcessEnding& ending) noexcept;

 private:
  ReportFormatter& writer_;
  std::unique_ptr<char[]> notice_memory_;
  pid_t process_;
};

}  // namespace testrun
