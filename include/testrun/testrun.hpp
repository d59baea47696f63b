#pragma once

// What a test file includes: declaring tests (typed ones too), assertions (death checks too),
// rendering values, skipping, a test's own directory, and the process entry. Tests that start threads include <testrun/thread.hpp>;
// programs that build tests at run time or hand the runner a list of their own include
// <testrun/register.hpp>.
#include "assert.hpp"
#include "death.hpp"
#include "declare.hpp"
#include "failure.hpp"
#include "render.hpp"
#include "skip.hpp"
#include "typed.hpp"

namespace testrun {
// Runs the declared and registered tests with the process's arguments; returns the exit status.
int process_main(int argc, char** argv);
}  // namespace testrun

// Defines main() for a test executable made of TESTRUN_TEST declarations.
#define TESTRUN_MAIN() \
  int main(int argc, char** argv) { return ::testrun::process_main(argc, argv); }
