// One test whose 100 MB of output the runner captures (and, as the test passes, drops).
#include <testrun/testrun.hpp>
#include "work.hpp"

TESTRUN_TEST(capture_100mb) { bench::write_100mb(); }

TESTRUN_MAIN()
