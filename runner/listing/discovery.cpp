/*
 * Passes each selected test to the writer, and to a log file if one is requested, counting as it
 * goes. The tally holds the open file and reaches the writer last; the first error ends the
 * listing early.
 */
#include <string>
#include <string_view>
#include <utility>

#include "runner/listing/list_tests.hpp"
#include "runner/selection/selection.hpp"

namespace testrun {

std::error_code list_tests_with(ReportFormatter& writer, const RunOptions& options,
                                std::vector<TestCase> tests) {
  ListingTally tally;
  if (options.logfile) {
    std::error_code error;
    LogFile file = LogFile::create(*options.logfile, error);
    if (error) return error;
    tally.log_file.emplace(std::move(file));
  }

  if (auto error = writer.discovery_start()) return error;
  for (const TestCase& test : select_tests(options, std::move(tests))) {
    const bool benchmark = test.testfn.is_benchmark();
    const std::string_view kind = benchmark ? "benchmark" : "test";
    ++(benchmark ? tally.benchmark_count : tally.test_count);
    // Counted on top of its kind: one ignored benchmark adds 1 to benchmark_count and 1 to
    // ignored_count.
    if (test.desc.ignore) ++tally.ignored_count;
    if (auto error = writer.test_discovered(test.desc, kind)) return error;
    if (tally.log_file) {
      std::string line(kind);
      line += ' ';
      line += test.desc.name;
      line += '\n';
      if (auto error = tally.log_file->write(line)) return error;
    }
  }
  return writer.discovery_finish(tally);
}

}  // namespace testrun
