// Compiled as it stands (it must compile cleanly under -Werror) and once with each UNSUPPORTED_*
// defined: a GoogleTest form that <gtest/gtest.h> does not provide yet must stop the build with a
// message naming it, never compile into something else.
#include <gtest/gtest.h>

namespace {

[[maybe_unused]] bool positive(int n) { return n > 0; }

class Fixture : public testing::Test {};

TEST_F(Fixture, Checks) {
#if defined(UNSUPPORTED_EXPECT_THAT)
  EXPECT_THAT(1, testing::Eq(1)) << "a message";
#else
  EXPECT_TRUE(positive(1));
#endif
}

}  // namespace
