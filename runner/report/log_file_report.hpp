#pragma once

#include <memory>

#include "runner/log_file/log_file.hpp"
#include "runner/records/run_records.hpp"

namespace testrun {

// The --logfile file of a run as a reporter: one line per result, written before the console
// shows it (a line it cannot write keeps the result from the console and the tally).
std::unique_ptr<ReportFormatter> make_log_file_report(LogFile file);

}  // namespace testrun
