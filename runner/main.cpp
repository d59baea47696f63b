// The ready entry of testrun::main, for test executables that bring no main of their own.
#include "runner/testrun.hpp"

TESTRUN_MAIN()
