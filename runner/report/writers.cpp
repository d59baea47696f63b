#include "runner/report/writers.hpp"

#include <utility>

#include "runner/report/json_report.hpp"
#include "runner/report/junit_report.hpp"
#include "runner/report/pretty_report.hpp"
#include "runner/report/terse_report.hpp"

namespace testrun {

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
