#include <testrun/testrun.hpp>

#include <iostream>
#include <string>

namespace consumer {
TESTRUN_MODULE(consumer);

TESTRUN_TEST(passes) {
  std::cout << "captured, shown only on failure\n";
  TESTRUN_ASSERT_EQ(std::string("sub") + "directory", "subdirectory");
  TESTRUN_EXPECT_GE(std::string("ab").size(), 2);  // signed against unsigned, no warning
}

// Run by check-fallbacks, which asks for ignored tests.
TESTRUN_TEST(fails_on_purpose, testrun::ignore("shows a failure notice")) { testrun::raise_failure("on purpose"); }
}  // namespace consumer

TESTRUN_MAIN()
