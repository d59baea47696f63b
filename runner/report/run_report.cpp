/*
 * Passes each event of a run to its reporters, one event at a time under a lock. Most events go
 * through each(), which keeps the first error and then has the following reporters complete their
 * reports. run_finish and process_ending loop over the members themselves, since there an error of
 * one must not keep the others from ending. Once an ending has set ended_, later events do
 * nothing.
 */
#include "runner/report/run_report.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

namespace testrun {

RunReport::~RunReport() {
  while (!members_.empty()) members_.pop_back();
}

void RunReport::add(std::unique_ptr<ReportFormatter> reporter, ReporterRole role) {
  // A leading reporter goes in before the first following one: adding a leading C to leading A and
  // following B gives A, C, B. No lock is taken, so reporters have to be added before events
  // arrive.
  const auto after = role == ReporterRole::leading
                         ? std::find_if(members_.begin(), members_.end(),
                                        [](const Member& m) { return m.role == ReporterRole::following; })
                         : members_.end();
  members_.insert(after, Member{std::move(reporter), role});
}

template <class Call>
std::error_code RunReport::each(const Call& call, Despite despite) {
  const std::lock_guard<CrashLock> hold(event_lock_);
  // An event that comes after an ending is dropped and counts as success.
  if (ended_) return {};
  std::error_code error;
  const ReportFormatter* failed = nullptr;
  bool leading_failed = false;
  for (Member& m : members_) {
    const bool leading = m.role == ReporterRole::leading;
    // After a leading error the other leading reporters are skipped in either mode; the following
    // ones still get the event only under leading_error. An error of a following reporter skips
    // nobody.
    if (leading_failed && (leading || despite == Despite::nothing)) continue;
    const std::error_code own = call(*m.reporter);
    if (!own) continue;
    leading_failed = leading_failed || leading;
    // The first error is the one returned, and its reporter is left out of the ending below.
    if (!error) {
      error = own;
      failed = m.reporter.get();
    }
  }
  if (!error) return {};
  // The run stops here and will not finish: the others complete their reports now.
  const std::string text = "error: " + io_error_text(error);
  for (Member& m : members_) {
    if (m.role == ReporterRole::following && m.reporter.get() != failed) {
      m.reporter->process_ending(ProcessEnding{.error = text});
    }
  }
  return error;
}

std::error_code RunReport::run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) {
  return each([&](ReportFormatter& r) { return r.run_start(test_count, shuffle_seed); });
}

std::error_code RunReport::test_start(const TestDescriptor& desc) {
  return each([&](ReportFormatter& r) { return r.test_start(desc); });
}

std::error_code RunReport::timeout(const TestDescriptor& desc) {
  return each([&](ReportFormatter& r) { return r.timeout(desc); });
}

// A result the console could not show has still come in: the documents keep it.
std::error_code RunReport::finished(const FinishedTest& finished, const RunTally& tally) {
  return each([&](ReportFormatter& r) { return r.finished(finished, tally); }, Despite::leading_error);
}

std::error_code RunReport::merged_doctest_times(std::size_t total, Duration elapsed) {
  return each([&](ReportFormatter& r) { return r.merged_doctest_times(total, elapsed); });
}

IoResult<bool> RunReport::run_finish(const RunTally& tally) {
  const std::lock_guard<CrashLock> hold(event_lock_);
  if (ended_) return tally.failed == 0;
  std::optional<IoResult<bool>> verdict;
  for (Member& m : members_) {
    IoResult<bool> own = m.reporter->run_finish(tally);
    // The first reporter's verdict stands unless a later one returns an error; the first error
    // then replaces it and stays. For true, error, false the result is the error.
    if (!verdict || (verdict->has_value() && !own.has_value())) verdict = std::move(own);
  }
  // Without reporters the tally alone decides.
  if (!verdict) return tally.failed == 0;
  return std::move(*verdict);
}

// Waits for the event under way to reach every reporter, so that a result one shows another
// never reports as interrupted; none reaches them after this.
void RunReport::process_ending(const ProcessEnding& ending) noexcept {
  // The wait is bounded, so a reporter stuck in an event cannot hold up the ending for good. If it
  // runs out, the ending goes on without the lock, which is why the unlock depends on `held`.
  const bool held = event_lock_.try_lock_for(crash_patience);
  ended_ = true;
  for (Member& m : members_) m.reporter->process_ending(ending);
  if (held) event_lock_.unlock();
}

}  // namespace testrun
