#pragma once

#include <system_error>
#include <vector>

#include "runner/options/run_options.hpp"
#include "runner/registry/test_case.hpp"

namespace testrun {

// Prints the tests a run with these options would select, and their count; with --logfile
// also writes "KIND NAME" lines to the log file.
std::error_code list_tests(const RunOptions& options, std::vector<TestCase> tests);

}  // namespace testrun
