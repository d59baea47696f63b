#include "runner/report/writers.hpp"

#include <utility>

#include "runner/report/json_report.hpp"
#include "runner/report/junit_report.hpp"
#include "runner/report/pretty_report.hpp"
#include "runner/report/terse_report.hpp"

namespace testrun {

bool console_uses_color(ColorMode mode, bool no_capture, bool stdout_is_terminal) {
  switch (mode) {
    case ColorMode::always: return true;
    case ColorMode::never: return false;
    case ColorMode::auto_color: break;
  }
  // Uncaptured test output would interleave with colour codes.
  return !no_capture && stdout_is_terminal;
}

std::unique_ptr<ReportFormatter> make_pretty_report(std::unique_ptr<ReportOutput> out,
                                                    ConsoleReportConfig config) {
  return std::make_unique<PrettyReport>(std::move(out), std::move(config));
}

std::unique_ptr<ReportFormatter> make_terse_report(std::unique_ptr<ReportOutput> out,
                                                   ConsoleReportConfig config) {
  return std::make_unique<TerseReport>(std::move(out), std::move(config));
}

std::unique_ptr<ReportFormatter> make_json_report(std::unique_ptr<ReportOutput> out) {
  return std::make_unique<JsonReport>(std::move(out));
}

std::unique_ptr<ReportFormatter> make_junit_report(std::unique_ptr<ReportOutput> out) {
  return std::make_unique<JunitReport>(std::move(out));
}

}  // namespace testrun
