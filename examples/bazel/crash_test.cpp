// One test ends the process with a signal; its shard still leaves a JUnit document.
#include <iostream>

#include <testrun/testrun.hpp>

namespace crash {
TESTRUN_MODULE(crash);

__attribute__((noinline)) void store_through_null() {
  // Volatile, so that the optimizer cannot drop the store.
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

TESTRUN_TEST(null_dereference) {
  std::cout << "output before the crash" << std::endl;
  store_through_null();
}

TESTRUN_TEST(first_passes) {}
TESTRUN_TEST(second_passes) {}
TESTRUN_TEST(third_passes) {}
TESTRUN_TEST(fourth_passes) {}

}  // namespace crash

TESTRUN_MAIN()
