#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "runner/options/run_options.hpp"
#include "runner/records/run_records.hpp"
#include "runner/report/run_report.hpp"
#include "runner/text/io_result.hpp"
#include "testrun/listener.hpp"

namespace testrun {

// What a reporter is made from.
struct ReporterSetup {
  const RunOptions& options;
  std::string_view program_path;  // as the process was started
  int console_fd;                 // where the console's report goes
  std::size_t name_width;         // of the measured benchmarks' names, padded
  bool gather_result_lines;       // the opt-in ways of running gather a result line
  ReportFormatter& whole;         // the run's report, of every reporter
  // The run's executor makes the interruption thread itself (once it has forked its processes).
  bool executor_makes_interruption_thread = false;
  // A JUnit console document as the engine's is (tests of other executables, whose history a
  // dashboard keeps): every failure with a message, skipped tests listed.
  bool junit_for_dashboards = false;
};

// Null when the reporter has nothing to do in this run. A plain function, so that a failure
// raised while one is made shows in a short backtrace as raised in its maker.
using MakeReporter = IoResult<std::unique_ptr<ReportFormatter>> (*)(const ReporterSetup&);

// The reporters of a run, by name. Each is made, in the order added, as the run's report is;
// events reach the leading ones in that order, then the following ones (RunReport).
class Reporters {
 public:
  // False, and nothing added, when a reporter of that name is there already.
  bool add(std::string name, ReporterRole role, MakeReporter make);
  // A project's listener, following.
  bool add(std::string name, MakeListener make);
  // Makes each into setup.whole's `report`; the first error stops it.
  std::error_code make_into(RunReport& report, const ReporterSetup& setup) const;

  std::vector<std::string> names() const;

 private:
  struct Row {
    std::string name;
    ReporterRole role;
    MakeReporter make = nullptr;
    MakeListener listener = nullptr;  // in place of make
  };
  std::vector<Row> rows_;
};

// The runner's own reporters and then the project's listeners: "log file" (--logfile),
// "console" (the --format writer), "engine junit" (XML_OUTPUT_FILE), "durations"
// (TESTRUN_DURATIONS), "trace" (TESTRUN_TRACE), then each registered
// listener under its name. A listener's name that one of the runner's has already raises a
// failure naming it.
Reporters standard_reporters();

}  // namespace testrun
