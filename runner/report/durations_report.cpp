/*
 * Follows a run only to learn how long its tests took. finished() gathers the times in memory, and
 * run_finish() hands them to update_durations_file() together, once the run is over.
 */
#include "runner/report/durations_report.hpp"

#include <unistd.h>

#include <chrono>
#include <utility>

#include "runner/selection/durations.hpp"
#include "runner/text/write_all.hpp"

namespace testrun {
namespace {

class DurationsReport final : public ReportFormatter {
 public:
  explicit DurationsReport(std::string path) : path_(std::move(path)) {}

  std::error_code finished(const FinishedTest& finished, const RunTally& /*tally*/) override {
    // A test that never ran has no time to keep.
    if (finished.outcome.kind == TestOutcome::Kind::ignored && finished.elapsed == Duration{}) {
      return {};
    }
    // Joins the two parts into one count: 2 seconds and 5 nanoseconds give 2,000,000,005.
    const std::chrono::nanoseconds time =
        std::chrono::seconds(finished.elapsed.secs) + std::chrono::nanoseconds(finished.elapsed.nanos);
    latest_.record(finished.descriptor.name, time);
    return {};
  }

  IoResult<bool> run_finish(const RunTally& tally) override {
    if (const std::optional<DurationsProblem> problem = update_durations_file(path_, latest_)) {
      // A closed standard error loses the note, not the run.
      static_cast<void>(write_all(STDERR_FILENO, "warning: TESTRUN_DURATIONS: " + problem->text + "\n"));
    }
    // The tally alone decides the result, so a problem with the durations file cannot turn a
    // passing run into a failed one.
    return tally.failed == 0;
  }

 private:
  std::string path_;
  Durations latest_;
};

}  // namespace

std::unique_ptr<ReportFormatter> make_durations_report(std::string path) {
  return std::make_unique<DurationsReport>(std::move(path));
}

}  // namespace testrun
