/*
 * Writes the human-readable console report, sending all its text through one ConsoleOut. A listing
 * is a line per test and then the counts; a run is a header, a line per result, the output
 * sections and the summary. A result's label is written either by test_start or by finished,
 * depending on the same two flags, so the conditions in both must agree. The first write error
 * ends the method it occurs in and is returned.
 */
#include "runner/report/pretty_report.hpp"

#include <string>
#include <utility>

#include "runner/text/format.hpp"

namespace testrun {
namespace {

// Adds a plain "s" for every count but one: 0 gives "0 tests", 1 gives "1 test".
std::string count_phrase(std::size_t count, const char* noun) {
  if (count == 1) return std::string("1 ") + noun;
  return std::to_string(count) + " " + noun + "s";
}

}  // namespace

PrettyReport::PrettyReport(std::unique_ptr<ReportOutput> output, ConsoleReportConfig config)
    : out_(std::move(output), config.use_color),
      name_width_(config.name_width),
      multithreaded_(config.multithreaded),
      time_settings_(std::move(config.time_settings)),
      gather_result_lines_(config.gather_result_lines),
      failures_only_(config.failures_only) {}

std::error_code PrettyReport::test_discovered(const TestDescriptor& desc,
                                              std::string_view kind_word) {
  return write_discovered(out_, desc, kind_word);
}

std::error_code PrettyReport::discovery_finish(const ListingTally& tally) {
  // The blank line sets the counts apart from the listed names, so an empty listing goes without
  // it and prints just "0 tests, 0 benchmarks".
  if (tally.test_count != 0 || tally.benchmark_count != 0) {
    if (auto error = out_.plain("\n")) return error;
  }
  return out_.plain(count_phrase(tally.test_count, "test") + ", " +
                    count_phrase(tally.benchmark_count, "benchmark") + "\n");
}

std::error_code PrettyReport::run_start(std::size_t test_count,
                                        std::optional<std::uint64_t> shuffle_seed) {
  return write_run_header(out_, test_count, shuffle_seed);
}

std::error_code PrettyReport::test_start(const TestDescriptor& desc) {
  // With several threads results arrive out of order, so the label waits for the result; with
  // failures only, the result decides whether there is a line at all.
  if (multithreaded_ || failures_only_) return {};
  return write_test_label(out_, desc, name_width_);
}

std::error_code PrettyReport::timeout(const TestDescriptor& desc) {
  return write_timeout_warning(out_, desc);
}

std::error_code PrettyReport::finished(const FinishedTest& finished, const RunTally& /*tally*/) {
  using Kind = TestOutcome::Kind;
  const TestDescriptor& desc = finished.descriptor;
  const TestOutcome& outcome = finished.outcome;
  // Leaving here loses nothing already on screen, because test_start wrote no label in this mode.
  if (failures_only_ && !outcome.counts_as_failure()) return {};
  // Declared before `line` and so destroyed after it: the scope still covers the write of the
  // gathered line in the return statement.
  const ConsoleOut::Line pieces(out_);
  std::optional<ConsoleOut::Gathered> line;
  if (gather_result_lines_) line.emplace(out_);
  // The opposite of the condition under which test_start writes the label. If the two drift apart,
  // a label is missing or appears twice.
  if (multithreaded_ || failures_only_) {
    if (auto error = write_test_label(out_, desc, name_width_)) return error;
  }
  std::error_code error;
  switch (outcome.kind) {
    case Kind::ok: error = out_.colored("ok", TermColor::green); break;
    case Kind::failed:
    case Kind::failed_with_message: error = out_.colored("FAILED", TermColor::red); break;
    case Kind::timed_out:
      error = out_.colored("FAILED (time limit exceeded)", TermColor::red);
      break;
    case Kind::ignored: error = out_.colored("ignored", TermColor::yellow); break;
    case Kind::benchmarked:
      error = out_.colored("bench", TermColor::cyan);
      if (!error) error = out_.plain(": " + format_bench_samples(outcome.bench));
      break;
  }
  if (error) return error;
  // A first attempt is not marked; a second one adds " (attempt 2)".
  if (finished.attempt > 1) {
    if (auto attempt_error = out_.plain(" (attempt " + std::to_string(finished.attempt) + ")")) {
      return attempt_error;
    }
  }
  if (auto time_error = write_time(desc, finished.exec_time)) return time_error;
  if (auto end_error = out_.plain("\n")) return end_error;
  // When gathering, writing out the line is the last step, and its error becomes the result of the
  // whole method.
  return line ? line->write() : std::error_code();
}

IoResult<bool> PrettyReport::run_finish(const RunTally& tally) {
  const bool success = tally.failed == 0;
  // Independent of the verdict: a failing run with show_output prints its successes too, ahead of
  // the failures.
  if (tally.show_output) {
    if (auto error = write_output_section(out_, "successes", tally.successes)) return error;
  }
  if (!success) {
    if (!tally.failures.empty()) {
      if (auto error = write_output_section(out_, "failures", tally.failures)) return error;
    }
    if (!tally.time_failures.empty()) {
      if (auto error = write_output_section(out_, "failures (time limit exceeded)",
                                            tally.time_failures)) {
        return error;
      }
    }
  }
  // A write error takes the place of the verdict, so a run whose summary could not be written
  // returns the error even if no test failed.
  if (auto error = write_summary(out_, tally)) return error;
  return success;
}

std::error_code PrettyReport::write_time(const TestDescriptor& desc,
                                         const std::optional<Duration>& exec_time) {
  // Both are needed: a measured time is not shown without time settings, and settings show nothing
  // for a test without a time. The class changes the colour of the suffix, not its text.
  if (!time_settings_ || !exec_time) return {};
  const std::string suffix = " <" + format_fixed_secs(*exec_time, 3) + ">";
  switch (time_class(*time_settings_, desc.kind, *exec_time)) {
    case TimeClass::critical: return out_.colored(suffix, TermColor::red);
    case TimeClass::warn: return out_.colored(suffix, TermColor::yellow);
    case TimeClass::normal: break;
  }
  return out_.plain(suffix);
}

}  // namespace testrun
