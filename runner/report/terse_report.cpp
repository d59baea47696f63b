/*
 * Prints compact progress: a passing or ignored test becomes one coloured mark in a row, while a
 * failure gets a line of its own. run_start has to come first, because it stores the total that
 * write_progress prints after the slash. finished then sends marks through write_mark, which
 * counts them and ends a full row through write_progress. run_finish takes its sections, summary
 * and verdict from the tally, not from the counters kept here.
 */
#include "runner/report/terse_report.hpp"

#include <string>
#include <utility>

#include "runner/text/markup.hpp"

namespace testrun {

TerseReport::TerseReport(std::unique_ptr<ReportOutput> output, ConsoleReportConfig config)
    : out_(std::move(output), config.use_color),
      name_width_(config.name_width),
      multithreaded_(config.multithreaded) {}

std::error_code TerseReport::test_discovered(const TestDescriptor& desc,
                                             std::string_view kind_word) {
  return write_discovered(out_, desc, kind_word);
}

std::error_code TerseReport::run_start(std::size_t test_count,
                                       std::optional<std::uint64_t> shuffle_seed) {
  total_tests_ = test_count;
  return write_run_header(out_, test_count, shuffle_seed);
}

std::error_code TerseReport::test_start(const TestDescriptor& desc) {
  // Benchmarks print their figures on a line of their own, so only they get a label.
  if (desc.padding != NamePadding::pad_on_right || multithreaded_) return {};
  return write_test_label(out_, desc, name_width_);
}

std::error_code TerseReport::timeout(const TestDescriptor& desc) {
  return write_timeout_warning(out_, desc);
}

std::error_code TerseReport::finished(const FinishedTest& finished, const RunTally& /*tally*/) {
  using Kind = TestOutcome::Kind;
  const TestDescriptor& desc = finished.descriptor;
  const TestOutcome& outcome = finished.outcome;
  switch (outcome.kind) {
    case Kind::ok: return write_mark(".", TermColor::green);
    case Kind::ignored: return write_mark("i", TermColor::yellow);
    case Kind::benchmarked: {
      // With several threads test_start wrote no label, since other results could come between it
      // and the figures, so it is written here. A benchmark adds to neither results_written_ nor
      // column_.
      if (multithreaded_) {
        if (auto error = write_test_label(out_, desc, name_width_)) return error;
      }
      if (auto error = out_.colored("bench", TermColor::cyan)) return error;
      return out_.plain(": " + format_bench_samples(outcome.bench) + "\n");
    }
    case Kind::failed:
    case Kind::failed_with_message:
    case Kind::timed_out: break;
  }
  // A failure stands on a line of its own, after the row of marks it interrupts.
  if (column_ != 0) {
    // Ending the row also sets column_ back to 0. The failure is counted only afterwards: with
    // three marks out of ten tests, the row ends in " 3/10" and the next counter includes the
    // failure.
    if (auto error = write_progress()) return error;
  }
  ++results_written_;
  if (auto error = out_.plain(one_line(desc.name) + " --- ")) return error;
  if (auto error = out_.colored("FAILED", TermColor::red)) return error;
  return out_.plain("\n");
}

IoResult<bool> TerseReport::run_finish(const RunTally& tally) {
  const bool success = tally.failed == 0;
  if (tally.show_output) {
    if (auto error = write_output_section(out_, "successes", tally.successes)) return error;
  }
  // Time-limit failures are counted but never named here.
  if (!success) {
    if (auto error = write_output_section(out_, "failures", tally.failures)) return error;
  }
  if (auto error = write_summary(out_, tally)) return error;
  // Only a run of exactly one test, itself ignored, repeats the reason after the summary.
  if (total_tests_ == 1 && tally.ignores.size() == 1) {
    const TestDescriptor& ignored = tally.ignores.front().descriptor;
    if (ignored.ignore_message) {
      if (auto error = out_.plain("test: " + one_line(ignored.name) + ", ignore_message: " +
                                  *ignored.ignore_message + "\n\n")) {
        return error;
      }
    }
  }
  return success;
}

std::error_code TerseReport::write_mark(std::string_view mark, TermColor color) {
  if (auto error = out_.colored(mark, color)) return error;
  ++results_written_;
  ++column_;
  // column_ was just raised, so the 87th mark gives 87 % 88 == 87 and ends the row. write_progress
  // then resets it, which keeps it between 0 and 86 from one result to the next.
  if (column_ % (row_length + 1) == row_length) return write_progress();
  return {};
}

std::error_code TerseReport::write_progress() {
  column_ = 0;
  return out_.plain(std::string(" ").append(std::to_string(results_written_)).append("/")
                        .append(std::to_string(total_tests_)).append("\n"));
}

}  // namespace testrun
