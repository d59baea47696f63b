#pragma once

#include <system_error>
#include <vector>

#include "runner/options/run_options.hpp"
#include "runner/records/run_records.hpp"
#include "runner/selection/durations.hpp"
#include "testrun/register.hpp"

namespace testrun {

// Prints the tests a run with these options would select, and their count; with --logfile
// also writes "KIND NAME" lines to the log file. A shard is the one a run with the `recorded`
// times would take.
std::error_code list_tests(const RunOptions& options, std::vector<TestCase> tests,
                           const Durations& recorded = {});

// The listing itself, through a given writer: creates the log file before the writer prints
// anything, then the discovery calls and log lines. Returns the first I/O error.
std::error_code list_tests_with(ReportFormatter& writer, const RunOptions& options,
                                std::vector<TestCase> tests, const Durations& recorded = {});

}  // namespace testrun
