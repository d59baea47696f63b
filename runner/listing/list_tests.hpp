#pragma once

#include <system_error>
#include <vector>

#include "runner/options/run_options.hpp"
#include "runner/records/run_records.hpp"
#include "testrun/register.hpp"

namespace testrun {

// Prints the tests a run with these options would select, and their count; with --logfile
// also writes "KIND NAME" lines to the log file.
std::error_code list_tests(const RunOptions& options, std::vector<TestCase> tests);

// The listing itself, through a given writer: creates the log file before the writer prints
// anything, then the discovery calls and log lines. Returns the first I/O error.
std::error_code list_tests_with(ReportFormatter& writer, const RunOptions& options,
                                std::vector<TestCase> tests);

}  // namespace testrun
