#pragma once

#include <memory>
#include <vector>

#include "runner/records/run_records.hpp"
#include "runner/report/crash_lock.hpp"

namespace testrun {

// How a reporter takes part in a run's report.
enum class ReporterRole {
  // In the order added, each event's first ones; an error of one stops the event for the
  // leading ones after it (the log file, then the console).
  leading,
  // Then these, which keep reports of their own (the engine's document, a project's
  // listeners): a result reaches them even when a leading reporter failed to show it.
  following,
};

// The report of a run: every reporter of it, as one writer. When a reporter fails, the run
// stops: each following reporter that did not fail completes its report at once, from what
// it has, as for an ending process, told of the error. The verdict is the first reporter's.
// An ending process lets every reporter complete its report, after the event under way has
// reached them all.
class RunReport final : public ReportFormatter {
 public:
  RunReport() = default;
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;
  // The last added goes first, so that one which ends the process on the others' behalf
  // (added last) never outlives them.
  ~RunReport() override;

  void add(std::unique_ptr<ReportFormatter> reporter, ReporterRole role);

  std::error_code run_start(std::size_t test_count,
                            std::optional<std::uint64_t> shuffle_seed) override;
  std::error_code test_start(const TestDescriptor& desc) override;
  std::error_code timeout(const TestDescriptor& desc) override;
  std::error_code finished(const FinishedTest& finished, const RunTally& tally) override;
  IoResult<bool> run_finish(const RunTally& tally) override;
  std::error_code merged_doctest_times(std::size_t total, Duration elapsed) override;
  void process_ending(const ProcessEnding& ending) noexcept override;

 private:
  struct Member {
    std::unique_ptr<ReportFormatter> reporter;
    ReporterRole role;
  };
  enum class Despite { nothing, leading_error };

  template <class Call>
  std::error_code each(const Call& call, Despite despite = Despite::nothing);

  std::vector<Member> members_;  // the leading ones first, each kind in the order added
  // Held while an event reaches the reporters; an ending takes it to see them all alike.
  CrashLock event_lock_;
  bool ended_ = false;  // under event_lock_, or set by an ending that could not take it
};

}  // namespace testrun
