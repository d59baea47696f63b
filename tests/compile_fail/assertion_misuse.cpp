// Compiled as it stands (it must compile cleanly under -Werror) and once with each MISUSE_*
// defined, which leaves only that misuse: the compiler must refuse it with the message the
// build expects.
#include <map>
#include <stdexcept>
#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include <testrun/testrun.hpp>

namespace {

struct Unordered {
  int id;
  bool operator==(const Unordered& other) const { return id == other.id; }
};

struct Fixture {
  explicit Fixture(int) {}
};

namespace modules {
TESTRUN_MODULE(modules);
TESTRUN_MODULE(modules);  // the same path again is the same module
#if defined(MISUSE_TWO_MODULES_IN_ONE_NAMESPACE)
TESTRUN_MODULE(other);
#endif
}  // namespace modules

#if defined(MISUSE_FIXTURE_WITHOUT_DEFAULT_CONSTRUCTOR)
TESTRUN_TEST_F(Fixture, needs_an_argument) {}
#endif

[[maybe_unused]] void checks(const std::vector<int>& values, unsigned count, const int* pointer) {
#if defined(MISUSE_NUMBER_AS_MESSAGE)
  TESTRUN_ASSERT_EQ(values.size(), count, 5);
#elif defined(MISUSE_TWO_MESSAGES)
  TESTRUN_EXPECT_NE(values.size(), count, "one", "two");
#elif defined(MISUSE_ONE_OPERAND)
  TESTRUN_ASSERT_EQ(values.size());
#elif defined(MISUSE_UNORDERED_OPERANDS)
  TESTRUN_ASSERT_LT(Unordered{1}, Unordered{2});
#elif defined(MISUSE_THROWS_WITH_A_NUMBER)
  TESTRUN_ASSERT_THROWS_WITH(values.at(7), 7);
#elif defined(MISUSE_NEAR_ON_TEXT)
  TESTRUN_ASSERT_NEAR(std::string("1"), 1.0, 0.1);
#else
  // Mixed signedness, an equality-only type, commas inside operands, messages of each kind.
  TESTRUN_ASSERT_EQ(values.size(), 3);
  TESTRUN_EXPECT_LT(-1, count);
  TESTRUN_EXPECT_EQ(Unordered{1}, Unordered{1}, "same id");
  TESTRUN_EXPECT_EQ(std::map<int, int>{{1, 2}}, std::map<int, int>{{1, 2}}, std::string("maps"));
  TESTRUN_EXPECT_NEAR(0.1 + 0.2, 0.3, 1e-9);
  TESTRUN_EXPECT_THROWS(values.at(7), std::out_of_range, "past the end");
  TESTRUN_EXPECT_NO_THROW(values.at(0));
  TESTRUN_EXPECT_THROWS_WITH(values.at(7), std::string("out of range"), "past the end");
  TESTRUN_SCOPE("count ", count);
  // Conditions of every shape, taken apart or not; NULL beside a pointer.
  TESTRUN_EXPECT(values.size() == 3u, "three");
  TESTRUN_EXPECT(pointer == NULL);
  TESTRUN_EXPECT(pointer != nullptr && *pointer == 1);
  TESTRUN_EXPECT(count & 4u);
  TESTRUN_EXPECT(count ? values.empty() : true);
  TESTRUN_EXPECT(values == std::vector<int>{1, 2});
  TESTRUN_EXPECT(std::is_same_v<int, int>);
  TESTRUN_EXPECT((count << 1) == 4u);
  TESTRUN_EXPECT_EQ(NULL, pointer);
  TESTRUN_EXPECT_NE(pointer, NULL);
#endif
}

}  // namespace
