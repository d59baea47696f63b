// Which writer a run or a listing gets. Apart from the factories: only a run's writer needs
// the thread count of the options.
#include <unistd.h>

#include <utility>

#include "runner/report/writers.hpp"

namespace testrun {

std::unique_ptr<ReportFormatter> create_report_formatter(const RunOptions& options,
                                                         std::size_t name_width,
                                                         int stdout_fd) {
  const bool multithreaded = thread_count(options) > 1;
  const bool terminal = ::isatty(stdout_fd) == 1;
  const bool use_color = console_uses_color(options.color, options.no_capture, terminal);
  const bool console = options.format == ReportFormat::pretty || options.format == ReportFormat::terse;
  // Without colour no writer asks the terminal for anything: its description is not read.
  std::unique_ptr<ReportOutput> out =
      console && use_color ? open_console_terminal(stdout_fd) : plain_stdout(stdout_fd);
  ConsoleReportConfig config{
      .use_color = use_color,
      .name_width = name_width,
      .multithreaded = multithreaded,
      .time_settings = std::nullopt,
  };
  switch (options.format) {
    case ReportFormat::pretty:
      config.time_settings = options.time_settings;
      return make_pretty_report(std::move(out), std::move(config));
    case ReportFormat::terse: return make_terse_report(std::move(out), std::move(config));
    case ReportFormat::json: return make_json_report(std::move(out));
    case ReportFormat::junit: break;
  }
  return make_junit_report(std::move(out));
}

std::unique_ptr<ReportFormatter> create_listing_formatter(ReportFormat format) {
  // Colour is always off here, so the terminal's description is never needed.
  std::unique_ptr<ReportOutput> out = plain_stdout();
  const ConsoleReportConfig plain{
      .use_color = false, .name_width = 0, .multithreaded = false, .time_settings = std::nullopt};
  // A listing has no JUnit form; junit lists as pretty does.
  switch (format) {
    case ReportFormat::terse: return make_terse_report(std::move(out), plain);
    case ReportFormat::json: return make_json_report(std::move(out));
    case ReportFormat::pretty:
    case ReportFormat::junit: break;
  }
  return make_pretty_report(std::move(out), plain);
}

}  // namespace testrun
