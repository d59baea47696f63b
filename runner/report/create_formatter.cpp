// Which writer a run or a listing gets: one row per format, beside its row in format_table.
#include <unistd.h>

#include <utility>

#include "runner/report/json_report.hpp"
#include "runner/report/junit_report.hpp"
#include "runner/report/pretty_report.hpp"
#include "runner/report/terse_report.hpp"
#include "runner/report/writers.hpp"

namespace testrun {
namespace {

using MakeWriter = std::unique_ptr<ReportFormatter> (*)(std::unique_ptr<ReportOutput>,
                                                        ConsoleReportConfig);

template <class Writer>
std::unique_ptr<ReportFormatter> console_writer(std::unique_ptr<ReportOutput> out,
                                                ConsoleReportConfig config) {
  return std::make_unique<Writer>(std::move(out), std::move(config));
}

template <class Writer>
std::unique_ptr<ReportFormatter> document_writer(std::unique_ptr<ReportOutput> out,
                                                 ConsoleReportConfig) {
  return std::make_unique<Writer>(std::move(out));
}

struct WriterRow {
  ReportFormat id;
  bool colours;      // writes through the colour terminal when colour is on
  bool shows_times;  // given the --report-time settings
  MakeWriter run;
  MakeWriter listing;
};

constexpr WriterRow writer_rows[] = {
    {ReportFormat::pretty, true, true, &console_writer<PrettyReport>,
     &console_writer<PrettyReport>},
    {ReportFormat::terse, true, false, &console_writer<TerseReport>, &console_writer<TerseReport>},
    {ReportFormat::json, false, false, &document_writer<JsonReport>, &document_writer<JsonReport>},
    // A listing has no JUnit form; junit lists as pretty does.
    {ReportFormat::junit, false, false, &document_writer<JunitReport>,
     &console_writer<PrettyReport>},
};

constexpr const WriterRow* find_writer(ReportFormat id) {
  for (const WriterRow& row : writer_rows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

constexpr bool every_format_has_writers() {
  for (const FormatInfo& format : format_table) {
    if (find_writer(format.id) == nullptr) return false;
  }
  return std::size(writer_rows) == std::size(format_table);
}
static_assert(every_format_has_writers(), "each row of format_table needs one in writer_rows");

}  // namespace

std::unique_ptr<ReportFormatter> create_report_formatter(const RunOptions& options,
                                                         std::size_t name_width,
                                                         int stdout_fd,
                                                         bool gather_result_lines) {
  const WriterRow& row = *find_writer(options.format);
  // Only a run's writer needs the thread count.
  const bool multithreaded = thread_count(options) > 1;
  const bool terminal = ::isatty(stdout_fd) == 1;
  const bool use_color = console_uses_color(options.color, options.no_capture, terminal);
  // Without colour no writer asks the terminal for anything: its description is not read.
  std::unique_ptr<ReportOutput> out =
      row.colours && use_color ? open_console_terminal(stdout_fd) : plain_stdout(stdout_fd);
  ConsoleReportConfig config{
      .use_color = use_color,
      .name_width = name_width,
      .multithreaded = multithreaded,
      .time_settings = row.shows_times ? options.time_settings : std::nullopt,
      .gather_result_lines = gather_result_lines,
      .failures_only = options.brief,
  };
  return row.run(std::move(out), std::move(config));
}

std::unique_ptr<ReportFormatter> create_listing_formatter(ReportFormat format) {
  // Colour is always off here, so the terminal's description is never needed.
  const ConsoleReportConfig plain{
      .use_color = false, .name_width = 0, .multithreaded = false, .time_settings = std::nullopt};
  return find_writer(format)->listing(plain_stdout(), plain);
}

}  // namespace testrun
