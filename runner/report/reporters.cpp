/*
 * Keeps the table of a run's reporters and turns it into the run's report. standard_reporters
 * fills the table with names, roles and makers; make_into later calls the makers in that order and
 * hands what they make to the RunReport. The runner's optional files are opened inside the makers,
 * not while the table is filled. A maker returns null when the options do not ask for its
 * reporter, and an error when its file cannot be opened.
 */
#include "runner/report/reporters.hpp"

#include <algorithm>
#include <utility>

#include "runner/notice/failure.hpp"
#include "runner/report/durations_report.hpp"
#include "runner/report/file_output.hpp"
#include "runner/report/junit_report.hpp"
#include "runner/report/listeners.hpp"
#include "runner/report/log_file_report.hpp"
#include "runner/report/trace_report.hpp"
#include "runner/report/writers.hpp"

namespace testrun {

bool Reporters::add(std::string name, ReporterRole role, MakeReporter make) {
  // Both overloads search the same rows, so a name is unique across reporters and listeners
  // together.
  if (std::any_of(rows_.begin(), rows_.end(), [&](const Row& r) { return r.name == name; })) return false;
  rows_.push_back({std::move(name), role, make, nullptr});
  return true;
}

bool Reporters::add(std::string name, MakeListener make) {
  if (std::any_of(rows_.begin(), rows_.end(), [&](const Row& r) { return r.name == name; })) return false;
  // The null maker goes with a set listener, which is how make_into tells the two kinds of row
  // apart.
  rows_.push_back({std::move(name), ReporterRole::following, nullptr, make});
  return true;
}

std::error_code Reporters::make_into(RunReport& report, const ReporterSetup& setup) const {
  for (const Row& row : rows_) {
    // Must come before the call of row.make, which is null in a listener's row. A listener is made
    // without the setup and has no error to return.
    if (row.listener != nullptr) {
      report.add(make_listener_report(row.listener()), row.role);
      continue;
    }
    IoResult<std::unique_ptr<ReportFormatter>> made = row.make(setup);
    // Reporters made before the error stay in `report`; the later rows are not made.
    if (!made.has_value()) return made.error();
    if (made.value()) report.add(std::move(made).value(), row.role);
  }
  return {};
}

std::vector<std::string> Reporters::names() const {
  std::vector<std::string> names;
  for (const Row& row : rows_) names.push_back(row.name);
  return names;
}

Reporters standard_reporters() {
  Reporters reporters;
  using Made = IoResult<std::unique_ptr<ReportFormatter>>;
  // The makers are stored as plain function pointers, so these lambdas cannot capture: whatever
  // they need has to come through the setup. Being the first leading row, the log file gets each
  // event before the console does.
  reporters.add("log file", ReporterRole::leading, [](const ReporterSetup& setup) -> Made {
    IoResult<std::optional<LogFile>> file = LogFile::open_requested(setup.options.logfile);
    if (!file.has_value()) return file.error();
    if (!file.value()) return std::unique_ptr<ReportFormatter>();
    // Unwraps twice, the result and then the optional inside it, and moves the LogFile out; both
    // were checked above.
    return make_log_file_report(std::move(*std::move(file).value()));
  });
  reporters.add("console", ReporterRole::leading, [](const ReporterSetup& setup) -> Made {
    // Both conditions are needed: the flag alone does not turn another console format into JUnit,
    // and JUnit without the flag is left to create_report_formatter.
    if (setup.junit_for_dashboards && setup.options.format == ReportFormat::junit) {
      return std::unique_ptr<ReportFormatter>(
          std::make_unique<JunitReport>(plain_stdout(setup.console_fd), engine_junit_settings(setup.program_path)));
    }
    return create_report_formatter(setup.options, setup.name_width, setup.console_fd,
                                   setup.gather_result_lines);
  });
  // The engine's document is the JUnit one whatever the console shows.
  reporters.add("engine junit", ReporterRole::following, [](const ReporterSetup& setup) -> Made {
    const std::optional<std::string>& path = setup.options.engine.xml_output_file;
    if (!path) return std::unique_ptr<ReportFormatter>();
    IoResult<std::unique_ptr<ReportOutput>> file = open_file_output(*path);
    if (!file.has_value()) return file.error();
    return std::unique_ptr<ReportFormatter>(
        std::make_unique<JunitReport>(std::move(file).value(), engine_junit_settings(setup.program_path)));
  });
  reporters.add("durations", ReporterRole::following, [](const ReporterSetup& setup) -> Made {
    const std::optional<std::string>& path = setup.options.durations_file;
    if (!path) return std::unique_ptr<ReportFormatter>();
    // The path is handed on as it is; this maker opens no file itself.
    return make_durations_report(*path);
  });
  reporters.add("trace", ReporterRole::following, [](const ReporterSetup& setup) -> Made {
    const std::optional<std::string>& path = setup.options.trace_file;
    if (!path) return std::unique_ptr<ReportFormatter>();
    IoResult<std::unique_ptr<ReportOutput>> file = open_file_output(*path);
    if (!file.has_value()) return file.error();
    const std::string_view program = setup.program_path;
    // Keeps what follows the last slash: "out/bin/suite" has it at index 7 and gives "suite". A
    // path without a slash is used whole.
    const std::size_t slash = program.rfind('/');
    return std::unique_ptr<ReportFormatter>(std::make_unique<TraceReport>(
        std::move(file).value(), slash == std::string_view::npos ? program : program.substr(slash + 1)));
  });
  for (const RegisteredListener& listener : registered_listeners()) {
    // The runner's names are in the table by now, so a clash makes add return false. Raising the
    // failure keeps the listener from being left out silently.
    if (!reporters.add(listener.name, listener.make)) raise_failure("the listener name `" + listener.name + "` is the name of one of the runner's reporters");
  }
  return reporters;
}

}  // namespace testrun
