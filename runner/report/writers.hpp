#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "runner/records/run_records.hpp"
#include "runner/options/run_options.hpp"
#include "runner/report/output.hpp"
#include "runner/timing/exec_time.hpp"

namespace testrun {

struct ConsoleReportConfig {
  bool use_color = false;
  std::size_t name_width = 0;  // width of right-padded (benchmark) names
  bool multithreaded = false;
  std::optional<ExecTimeSettings> time_settings;  // pretty only: show and colour times
  // Pretty only: a result line goes out in one call instead of a flush per piece. Only for the
  // opt-in ways of running, where many short tests make the writes the runner's cost.
  bool gather_result_lines = false;
  bool failures_only = false;  // pretty only: no line for a test that passed or was ignored
};

// Whether the console reports colour: always, never, or (auto) only with capture on and
// standard output a terminal.
bool console_uses_color(ColorMode mode, bool no_capture, bool stdout_is_terminal);

// The writer --format asks for, on the console terminal (descriptor `stdout_fd`, standard
// output unless it was moved away for the run); calls thread_count.
std::unique_ptr<ReportFormatter> create_report_formatter(const RunOptions& options,
                                                         std::size_t name_width,
                                                         int stdout_fd = 1,
                                                         bool gather_result_lines = false);

// The writer of a listing in `format`, on the console terminal, without colour.
std::unique_ptr<ReportFormatter> create_listing_formatter(ReportFormat format);

}  // namespace testrun
