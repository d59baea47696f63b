// The ready entry of testrun::gtest_main, as GoogleTest's gtest_main gives it.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
