#pragma once

// The bodies the benchmark suites share. Both frameworks call the same compiled code, so a
// difference in a suite's time is the framework's.

namespace bench {

// About 20 ms of one core: a fixed amount of work, never a time, so a slower machine shows
// up in the reference as well as in the runner.
void burn_cpu();

// 5,000 lines through std::cout, several insertions each.
void chat();

// 100,000,000 bytes through std::cout in lines of 100 bytes.
void write_100mb();

}  // namespace bench
