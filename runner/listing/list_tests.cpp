/*
 * Chooses the formatter for the requested format and keeps it alive while list_tests_with does the
 * listing through it.
 */
#include "runner/listing/list_tests.hpp"

#include <memory>
#include <utility>

#include "runner/report/writers.hpp"

namespace testrun {

std::error_code list_tests(const RunOptions& options, std::vector<TestCase> tests) {
  const std::unique_ptr<ReportFormatter> writer = create_listing_formatter(options.format);
  return list_tests_with(*writer, options, std::move(tests));
}

}  // namespace testrun
