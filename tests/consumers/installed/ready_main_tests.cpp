// Tests without a main of their own, in C++20, which this project asks for.
#include <testrun/testrun.hpp>

#include <span>
#include <string>
#include <vector>

namespace {

int sum(std::span<const int> values) {
  int total = 0;
  for (const int v : values) total += v;
  return total;
}

}  // namespace

namespace consumer {
TESTRUN_MODULE(consumer);

TESTRUN_TEST(sums_a_span) {
  const std::vector<int> values{1, 2, 3};
  TESTRUN_ASSERT_EQ(sum(values), 6);
  TESTRUN_ASSERT(sum({}) == 0);
  // Signed against unsigned compares by value, without a warning under -Wall -Wextra.
  TESTRUN_ASSERT_EQ(values.size(), 3);
  TESTRUN_EXPECT_LT(-1, values.size());
}

TESTRUN_TEST(compares_strings) { TESTRUN_ASSERT_EQ(std::string("a") + "b", "ab"); }

TESTRUN_TEST(rejects_an_empty_name, testrun::should_panic("empty")) { testrun::raise_failure("empty name"); }

TESTRUN_TEST(needs_a_network, testrun::ignore("no network in CI")) { testrun::raise_failure("not ignored"); }
}  // namespace consumer
