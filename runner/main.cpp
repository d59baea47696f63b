// The ready entry of testrun::main, for test executables that bring no main of their own.
#include <testrun/testrun.hpp>

TESTRUN_MAIN()
