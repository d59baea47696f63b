// The reference for the capture test: the same 100 MB through std::cout with no test
// framework, run with standard output on /dev/null.
#include "work.hpp"

int main() {
  bench::write_100mb();
  return 0;
}
