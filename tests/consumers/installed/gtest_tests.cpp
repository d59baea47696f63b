// A GoogleTest test file as a team has it, built against the installed runner.
#include <gtest/gtest.h>

#include <vector>

TEST(Consumer, Adds) { EXPECT_EQ(2 + 2, 4) << "arithmetic"; }

TEST(Consumer, DISABLED_Fails) { FAIL() << "disabled"; }

class ConsumerFixture : public testing::Test {
 protected:
  void SetUp() override { values = {1, 2, 3}; }
  std::vector<int> values;
};

TEST_F(ConsumerFixture, SetsUp) { ASSERT_EQ(values.size(), 3u); }
