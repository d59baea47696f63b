#include "runner/report/tee_report.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "runner/report/crash_lock.hpp"

namespace testrun {
namespace {

class TeeReport final : public ReportFormatter {
 public:
  TeeReport(std::unique_ptr<ReportFormatter> primary, std::unique_ptr<ReportFormatter> secondary)
      : primary_(std::move(primary)), secondary_(std::move(secondary)) {}

  std::error_code discovery_start() override { return primary_->discovery_start(); }
  std::error_code test_discovered(const TestDescriptor& desc, std::string_view kind) override {
    return primary_->test_discovered(desc, kind);
  }
  std::error_code discovery_finish(const ListingTally& tally) override {
    return primary_->discovery_finish(tally);
  }

  std::error_code run_start(std::size_t test_count,
                            std::optional<std::uint64_t> shuffle_seed) override {
    return both([&](ReportFormatter& w) { return w.run_start(test_count, shuffle_seed); });
  }
  std::error_code test_start(const TestDescriptor& desc) override {
    return both([&](ReportFormatter& w) { return w.test_start(desc); });
  }
  std::error_code timeout(const TestDescriptor& desc) override {
    return both([&](ReportFormatter& w) { return w.timeout(desc); });
  }
  // A result the primary could not show has still come in: the secondary's document keeps it.
  std::error_code finished(const FinishedTest& finished, const RunTally& tally) override {
    return both([&](ReportFormatter& w) { return w.finished(finished, tally); },
                Despite::primary_error);
  }
  IoResult<bool> run_finish(const RunTally& tally) override {
    const std::lock_guard<CrashLock> hold(event_lock_);
    if (ended_) return tally.failed == 0;
    IoResult<bool> verdict = primary_->run_finish(tally);
    IoResult<bool> second = secondary_->run_finish(tally);
    if (!verdict.has_value()) return verdict;
    if (!second.has_value()) return second;
    return verdict;
  }
  std::error_code merged_doctest_times(std::size_t total, Duration elapsed) override {
    return both([&](ReportFormatter& w) { return w.merged_doctest_times(total, elapsed); });
  }
  // Waits for the event under way to reach both, so that a result the one shows the other
  // never reports as interrupted; none reaches them after this.
  void process_ending(const ProcessEnding& ending) noexcept override {
    const bool held = event_lock_.try_lock_for(crash_patience);
    ended_ = true;
    primary_->process_ending(ending);
    secondary_->process_ending(ending);
    if (held) event_lock_.unlock();
  }

 private:
  // Says whether the secondary still receives the event itself after the primary has failed on it.
  // With nothing, it goes straight to completing its report.
  enum class Despite { nothing, primary_error };

  // An error of the primary stops the run, which will not finish: the secondary completes its
  // report at once, from what it has, as for an ending process.
  template <class Call>
  std::error_code both(const Call& call, Despite despite = Despite::nothing) {
    const std::lock_guard<CrashLock> hold(event_lock_);
    if (ended_) return {};
    const std::error_code error = call(*primary_);
    if (!error) return call(*secondary_);
    if (despite == Despite::primary_error) (void)call(*secondary_);
    const std::string text = "error: " + io_error_text(error);
    secondary_->process_ending(ProcessEnding{.error = text});
    return error;
  }

  std::unique_ptr<ReportFormatter> primary_;
  std::unique_ptr<ReportFormatter> secondary_;
  // Held while an event reaches the two; an ending takes it to see both alike.
  CrashLock event_lock_;
  bool ended_ = false;  // under event_lock_, or set by an ending that could not take it
};

}  // namespace

std::unique_ptr<ReportFormatter> make_tee_report(std::unique_ptr<ReportFormatter> primary,
                                                 std::unique_ptr<ReportFormatter> secondary) {
  return std::make_unique<TeeReport>(std::move(primary), std::move(secondary));
}

}  // namespace testrun
