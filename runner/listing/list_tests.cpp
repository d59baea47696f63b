/*
 * Chooses a formatter for the requested format and drives it over the selected tests, copying each
 * to the log file when one is open. The tally owns that file and is complete only after the loop,
 * when discovery_finish receives it.
 */
#include "runner/listing/list_tests.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "runner/report/writers.hpp"
#include "runner/selection/selection.hpp"

namespace testrun {

std::error_code list_tests_with(ReportFormatter& writer, const RunOptions& options,
                                std::vector<TestCase> tests, const Durations& recorded) {
  IoResult<std::optional<LogFile>> log_file = LogFile::open_requested(options.logfile);
  // Requesting no log file is a success holding an empty optional; only a failed open returns
  // here, before the writer is called.
  if (!log_file.has_value()) return log_file.error();
  ListingTally tally;
  tally.log_file = std::move(log_file).value();

  if (auto error = writer.discovery_start()) return error;
  for (const TestCase& test : select_tests(options, std::move(tests), recorded)) {
    const bool benchmark = test.testfn.is_benchmark();
    const std::string_view kind = benchmark ? "benchmark" : "test";
    ++(benchmark ? tally.benchmark_count : tally.test_count);
    if (test.desc.ignore) ++tally.ignored_count;
    if (auto error = writer.test_discovered(test.desc, kind)) return error;
    if (tally.log_file) {
      // Runs after the writer's call, so when this fails the writer has already been given the
      // test.
      if (auto error = tally.log_file->write_listing_line(kind, test.desc.name)) return error;
    }
  }
  return writer.discovery_finish(tally);
}

std::error_code list_tests(const RunOptions& options, std::vector<TestCase> tests,
                           const Durations& recorded) {
  const std::unique_ptr<ReportFormatter> writer = create_listing_formatter(options.format);
  return list_tests_with(*writer, options, std::move(tests), recorded);
}

}  // namespace testrun
