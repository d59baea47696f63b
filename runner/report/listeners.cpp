/*
 * Connects listeners to the runner's report events. Factories are kept by name in one process-wide
 * table, while make_listener_report wraps a listener in a ListenerReport that forwards run events
 * to it. Results pass through listened_test first, which reduces a finished test to the listener's
 * own types.
 */
#include "runner/report/listeners.hpp"

#include <algorithm>
#include <utility>

namespace testrun {
namespace {

// Filled by static initializers before main; read once per run.
std::vector<RegisteredListener>& listener_rows() {
  // Built on the first call, so registrations from other files' static initializers work in
  // whatever order those run.
  static std::vector<RegisteredListener> rows;
  return rows;
}

ListenedOutcome listened_outcome(TestOutcome::Kind kind) {
  using Kind = TestOutcome::Kind;
  switch (kind) {
    case Kind::ok: return ListenedOutcome::passed;
    case Kind::failed:
    case Kind::failed_with_message: return ListenedOutcome::failed;
    case Kind::ignored: return ListenedOutcome::ignored;
    case Kind::benchmarked: return ListenedOutcome::measured;
    case Kind::timed_out: return ListenedOutcome::timed_out;
  }
  // Reached only by a value outside the enumerators, which counts as failed. Having no default
  // label lets compilers warn when a new kind is not mapped.
  return ListenedOutcome::failed;
}

// Owns its listener and returns no error from any event; the verdict comes from the tally alone.
class ListenerReport final : public ReportFormatter {
 public:
  explicit ListenerReport(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {}

  std::error_code run_start(std::size_t test_count, std::optional<std::uint64_t> /*seed*/) override {
    listener_->run_start(test_count);
    return {};
  }
  std::error_code test_start(const TestDescriptor& desc) override {
    listener_->test_start(desc.name);
    return {};
  }
  std::error_code finished(const FinishedTest& finished, const RunTally& /*tally*/) override {
    listener_->test_finished(listened_test(finished));
    return {};
  }
  IoResult<bool> run_finish(const RunTally& tally) override {
    listener_->run_end(tally.failed == 0);
    return tally.failed == 0;
  }

 private:
  std::unique_ptr<Listener> listener_;
};

}  // namespace

bool register_listener(std::string_view name, MakeListener make) {
  std::vector<RegisteredListener>& rows = listener_rows();
  // A null factory or a name already taken leaves the table unchanged, so the first registration
  // of a name wins.
  if (make == nullptr || std::any_of(rows.begin(), rows.end(),
                                     [&](const RegisteredListener& r) { return r.name == name; })) {
    return false;
  }
  rows.push_back({std::string(name), make});
  return true;
}

// Gives the live table, not a copy: a later registration may reallocate it and invalidate
// references to its rows.
const std::vector<RegisteredListener>& registered_listeners() { return listener_rows(); }

std::unique_ptr<ReportFormatter> make_listener_report(std::unique_ptr<Listener> listener) {
  return std::make_unique<ListenerReport>(std::move(listener));
}

ListenedTest listened_test(const FinishedTest& finished) {
  ListenedTest test;
  test.name = finished.descriptor.name;
  test.outcome = listened_outcome(finished.outcome.kind);
  // Only failed_with_message carries its text in the outcome; other kinds take the result's
  // separate failure_message.
  test.message = finished.outcome.kind == TestOutcome::Kind::failed_with_message
                     ? std::string_view(finished.outcome.message)
                     : std::string_view(finished.failure_message);
  test.output = finished.stdout_bytes.view();
  // The two parts add up: 1 second and 500,000,000 nanoseconds make 1.5 seconds.
  test.time = std::chrono::seconds(finished.elapsed.secs) + std::chrono::nanoseconds(finished.elapsed.nanos);
  test.attempt = finished.attempt;
  return test;
}

}  // namespace testrun
