#include "runner/ending/crash_ending.hpp"

#include "runner/ending/crash_hook.hpp"
#include "runner/ending/ending_report.hpp"
#include "runner/ending/exit_hook.hpp"

namespace testrun {
namespace {

class CrashEnding final : public ReportFormatter {
 public:
  CrashEnding(ReportFormatter& whole, bool interruption_thread)
      : ending_(whole), hook_(interruption_thread) {}

  IoResult<bool> run_finish(const RunTally& tally) override { return tally.failed == 0; }

 private:
  // In this order: the report is there for the hooks from their first moment, and outlives
  // them.
  const EndingReport ending_;
  const ExitHook exits_;
  const CrashHook hook_;
};

}  // namespace

std::unique_ptr<ReportFormatter> make_crash_ending(ReportFormatter& whole, bool interruption_thread) {
  return std::make_unique<CrashEnding>(whole, interruption_thread);
}

}  // namespace testrun
