/*
 * Turns the events of a run into counts and kept output in a RunTally, lines in an optional log
 * file and calls to the report formatter. The tally is made first, and its log file with it, then
 * passed by reference to the handler with each event. A finished test goes to the log, then to the
 * formatter, and is counted last. The first error on that path is returned at once and skips the
 * steps after it.
 */
#include "runner/execution/records/run_records.hpp"

#include <type_traits>

#include "runner/text/format.hpp"

namespace testrun {

IoResult<RunTally> create_tally(const RunOptions& options) {
  IoResult<RunTally> made;
  made.value.show_output = options.show_output;
  if (options.logfile) {
    std::error_code error;
    LogFile file = LogFile::create(*options.logfile, error);
    // The caller gets the error with an empty tally, without the show_output set above.
    if (error) return {error, {}};
    made.value.log_file.emplace(std::move(file));
  }
  return made;
}

void record_result(RunTally& tally, const FinishedTest& finished) {
  using Kind = TestOutcome::Kind;
  // Copies the descriptor and the output, so it is called only in the cases that keep them; a
  // benchmark makes no copy.
  const auto entry = [&] { return CapturedTest{finished.descriptor, finished.stdout_bytes}; };
  switch (finished.outcome.kind) {
    case Kind::ok:
      ++tally.passed;
      tally.successes.push_back(entry());
      break;
    case Kind::failed:
      ++tally.failed;
      tally.failures.push_back(entry());
      break;
    case Kind::failed_with_message: {
      ++tally.failed;
      CapturedTest e = entry();
      // The note goes into the copy: the finished test's own output stays as it was captured.
      e.output += "note: ";
      e.output += finished.outcome.message;
      tally.failures.push_back(std::move(e));
      break;
    }
    case Kind::ignored:
      ++tally.ignored;
      tally.ignores.push_back(entry());
      break;
    case Kind::benchmarked:
      ++tally.measured;
      tally.metrics[finished.descriptor.name] = finished.outcome.bench;
      break;
    // Counted in `failed` like the others but listed apart. A child process ended over its limit
    // arrives as failed_with_message instead, and so lands in `failures`.
    case Kind::timed_out:
      ++tally.failed;
      tally.time_failures.push_back(entry());
      break;
  }
}

std::string run_log_line(const FinishedTest& finished) {
  using Kind = TestOutcome::Kind;
  const TestOutcome& outcome = finished.outcome;
  std::string line;
  switch (outcome.kind) {
    case Kind::ok: line = "ok"; break;
    case Kind::failed: line = "failed"; break;
    case Kind::failed_with_message: line = "failed: " + outcome.message; break;
    case Kind::ignored:
      line = finished.descriptor.ignore_message ? "ignored: " + *finished.descriptor.ignore_message
                                                : "ignored";
      break;
    case Kind::benchmarked: {
      line = "bench";
      break;
    }
    case Kind::timed_out: line = "failed (time limit exceeded)"; break;
  }
  line += ' ';
  line += finished.descriptor.name;
  if (finished.exec_time) line += " <" + format_fixed_secs(*finished.exec_time, 3) + ">";
  line += '\n';
  return line;
}

std::error_code handle_event(const RunEvent& event, RunTally& tally, ReportFormatter& writer) {
  return std::visit(
      [&](const auto& e) -> std::error_code {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::FilteredOut>) {
          tally.filtered_out = e.count;
          return {};
        } else if constexpr (std::is_same_v<E, event::RunBegins>) {
          tally.total = e.count;
          return writer.run_start(e.count, e.shuffle_seed);
        } else if constexpr (std::is_same_v<E, event::TestBegins>) {
          return writer.test_start(e.descriptor);
        } else if constexpr (std::is_same_v<E, event::TestSlow>) {
          return writer.timeout(e.descriptor);
        } else {
          // Takes every remaining event type, so each must have a `finished` member to compile.
          const FinishedTest& f = e.finished;
          if (tally.log_file) {
            if (auto error = tally.log_file->write(run_log_line(f))) return error;
          }
          // The tally does not include this test yet: at the third pass in a row from the start,
          // the formatter sees `passed` at 2.
          if (auto error = writer.result(f.descriptor, f.outcome, f.exec_time, f.stdout_bytes, tally)) {
            return error;
          }
          record_result(tally, f);
          return {};
        }
      },
      event);
}

}  // namespace testrun
