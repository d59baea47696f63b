/*
 * Turns the events of a run into calls of the formatter and into the tally's counts and lists. A
 * finished test goes to the formatter first and is then moved into the tally, under the list its
 * outcome chooses. The overloads taking a const reference copy their argument and pass the copy to
 * the moving ones, so both ways share one path.
 */
#include "runner/records/run_records.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace testrun {

std::string io_error_text(const std::error_code& error) {
  return "io error when listing tests: " + error.message();
}

// record_result also works with a tally that has no spare_output; output buffers are then not
// handed on for reuse.
RunTally create_tally(const RunOptions& options) {
  RunTally tally;
  tally.show_output = options.show_output;
  tally.spare_output = std::make_shared<SpareOutput>();
  return tally;
}

void record_result(RunTally& tally, const FinishedTest& finished) {
  // The temporary copy selects the moving overload and leaves the caller's result whole.
  record_result(tally, FinishedTest(finished));
}

void record_result(RunTally& tally, FinishedTest&& finished) {
  using Kind = TestOutcome::Kind;
  // Moves the descriptor, output and failed attempts out of `finished`, so it may run once per
  // result, and whatever needs the name must read it before.
  const auto entry = [&] {
    OutputBytes& out = finished.stdout_bytes;
    OutputBytes kept = tally.spare_output ? tally.spare_output->fitted(std::move(out)) : std::move(out);
    return CapturedTest{std::move(finished.descriptor), std::move(kept), std::move(finished.failed_attempts),
                        std::nullopt};
  };
  switch (finished.outcome.kind) {
    case Kind::ok:
      // A test that passed on its third attempt is listed here with 3 and still counts as passed;
      // the name is copied before entry() moves the descriptor away.
      if (finished.attempt > 1) tally.flaky.push_back({finished.descriptor.name, finished.attempt});
      ++tally.passed;
      if (!tally.show_output) {
        // Every writer has had it: only the successes section shows it again.
        OutputBytes unread = std::move(finished.stdout_bytes);
        if (tally.spare_output) tally.spare_output->give(std::move(unread));
        finished.failed_attempts.clear();
      }
      tally.successes.push_back(entry());
      break;
    case Kind::failed:
      ++tally.failed;
      tally.failures.push_back(entry());
      break;
    case Kind::failed_with_message: {
      ++tally.failed;
      CapturedTest e = entry();
      // entry() leaves the outcome alone, so the message is still there to move.
      e.message = std::move(finished.outcome.message);
      tally.failures.push_back(std::move(e));
      break;
    }
    case Kind::ignored:
      ++tally.ignored;
      tally.ignores.push_back(entry());
      break;
    case Kind::benchmarked:
      ++tally.measured;
      // Keyed by name: a second benchmark of the same name replaces the figures of the first,
      // while `measured` counts both.
      tally.metrics[finished.descriptor.name] = finished.outcome.bench;
      break;
    case Kind::timed_out:
      // Counts as failed but is listed apart, so `failed` can exceed the size of `failures`.
      ++tally.failed;
      tally.time_failures.push_back(entry());
      break;
  }
}

std::error_code handle_event(const RunEvent& event, RunTally& tally, ReportFormatter& writer) {
  return handle_event(RunEvent(event), tally, writer);
}

std::error_code handle_event(RunEvent&& event, RunTally& tally, ReportFormatter& writer) {
  return std::visit(
      [&](auto& e) -> std::error_code {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::FilteredOut>) {
          // Only noted in the tally; the formatter is not told.
          tally.filtered_out = e.count;
          return {};
        } else if constexpr (std::is_same_v<E, event::RunBegins>) {
          tally.total = e.count;
          // Most tests pass: room for them at once, not by doubling through the run. Bounded,
          // as a count repeated many times may be more than a run ever records at once.
          tally.successes.reserve(std::min<std::size_t>(e.count, 1 << 16));
          return writer.run_start(e.count, e.shuffle_seed);
        } else if constexpr (std::is_same_v<E, event::TestBegins>) {
          return writer.test_start(e.descriptor);
        } else if constexpr (std::is_same_v<E, event::TestSlow>) {
          return writer.timeout(e.descriptor);
        } else {
          FinishedTest& f = e.finished;
          // The formatter must come first: it needs the result before its texts are moved away,
          // and it sees the tally without this test. If it fails, the test is not recorded.
          if (const std::error_code error = writer.finished(f, tally)) return error;
          record_result(tally, std::move(f));
          return {};
        }
      },
      event);
}

}  // namespace testrun
