#pragma once

#include <span>
#include <string>
#include <vector>

#include "runner/registry/test_case.hpp"

namespace testrun {

// The runner's entry for a build-time test list: collects the process arguments, copies the
// cases and runs the whole program. Returns the exit status (0 or 101).
int run_static_tests(int argc, char** argv, std::span<const TestCase* const> tests);

// The same for a list that may also hold tests built at run time (closures): the entry of a
// program made of declarations and register_test.
int run_tests_main(int argc, char** argv, std::span<const TestCase* const> tests);

// Parses the options, then prints the help, lists, or runs. Returns the exit status.
int runner_main(const std::vector<std::string>& arguments, std::vector<TestCase> tests);

// The process entry: names the main thread "main", calls the runner inside a failure boundary
// and gives 101 if a failure escapes.
int process_main(int argc, char** argv);

}  // namespace testrun
