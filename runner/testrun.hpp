#pragma once

// Everything a test file needs: declaring tests, assertions, and the process entry.
#include "runner/execution/runner.hpp"
#include "runner/execution/test_thread.hpp"
#include "runner/notice/failure.hpp"
#include "runner/registry/assert.hpp"
#include "runner/registry/registry.hpp"

// Defines main() for a test executable made of TESTRUN_TEST declarations.
#define TESTRUN_MAIN() \
  int main(int argc, char** argv) { return ::testrun::process_main(argc, argv); }
