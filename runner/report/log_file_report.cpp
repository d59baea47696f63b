/*
 * Adapts a LogFile to the reporter interface: each finished test becomes one run line, and a
 * failed write is returned to the caller.
 */
#include "runner/report/log_file_report.hpp"

#include <utility>

namespace testrun {
namespace {

class LogFileReport final : public ReportFormatter {
 public:
  explicit LogFileReport(LogFile file) : file_(std::move(file)) {}

  std::error_code finished(const FinishedTest& f, const RunTally& /*tally*/) override {
    return file_.write_run_line(f.descriptor, f.outcome, f.exec_time);
  }
  // Writes nothing more; the verdict comes from the tally alone.
  IoResult<bool> run_finish(const RunTally& tally) override { return tally.failed == 0; }

 private:
  LogFile file_;
};

}  // namespace

std::unique_ptr<ReportFormatter> make_log_file_report(LogFile file) {
  return std::make_unique<LogFileReport>(std::move(file));
}

}  // namespace testrun
