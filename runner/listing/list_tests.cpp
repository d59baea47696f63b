#include "runner/listing/list_tests.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "runner/report/output.hpp"
#include "runner/report/writers.hpp"

namespace testrun {

namespace {

// A listing has no JUnit form; junit lists as pretty does.
std::unique_ptr<ReportFormatter> listing_writer(ReportFormat format,
                                                std::unique_ptr<ReportOutput> out) {
  const ConsoleReportConfig plain{
      .use_color = false, .name_width = 0, .multithreaded = false, .time_settings = std::nullopt};
  switch (format) {
    case ReportFormat::terse: return make_terse_report(std::move(out), plain);
    case ReportFormat::json: return make_json_report(std::move(out));
    case ReportFormat::pretty:
    case ReportFormat::junit: break;
  }
  return make_pretty_report(std::move(out), plain);
}

}  // namespace

std::error_code list_tests(const RunOptions& options, std::vector<TestCase> tests) {
  const std::unique_ptr<ReportFormatter> writer =
      listing_writer(options.format, open_console_terminal());
  return list_tests_with(*writer, options, std::move(tests));
}

}  // namespace testrun
