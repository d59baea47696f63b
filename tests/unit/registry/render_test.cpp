#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runner/registry/assert.hpp"

namespace plain {
enum Unscoped { first, second };
enum Named { alpha };
std::ostream& operator<<(std::ostream& out, Named) { return out << "alpha!"; }
struct Tagged {
  int id;
  friend std::string testrun_render(const Tagged& t) { return "tag#" + testrun::render(t.id); }
};
}  // namespace plain

namespace {

using testrun::render;

TEST(Render, ValuesOfEveryShape) {
  const char* const null_text = nullptr;
  const struct {
    std::string rendered, expected;
  } cases[] = {
      {render(std::string("a\"b\\c\nd\x01\x7f")), R"("a\"b\\c\nd\u{01}\u{7f}")"},
      {render(std::string_view("")), R"("")"},
      {render("literal"), R"("literal")"},
      {render(null_text), "nullptr"},
      {render('\n'), R"('\n')"},
      {render('"'), R"('"')"},
      {render(static_cast<unsigned char>(200)), "200"},
      {render(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {render(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {render(1e100), "1e+100"},
      {render(-0.0), "-0"},
      {render(0.1f), "0.1"},
      {render(1.0 / 3), "0.3333333333333333"},
      {render(true), "true"},
      {render(nullptr), "nullptr"},
      {render(plain::second), "plain::Unscoped(1)"},
      {render(plain::alpha), "alpha!"},
      {render(plain::Tagged{7}), "tag#7"},
      {render(std::vector<plain::Tagged>{{1}, {2}}), "[tag#1, tag#2]"},
      {render(std::vector<std::vector<int>>{{}, {1}}), "[[], [1]]"},
      {render(std::set<std::string>{"b", "a"}), R"(["a", "b"])"},
      {render(std::list<char>{'x'}), "['x']"},
      {render(std::map<int, std::optional<int>>{{1, std::nullopt}, {2, 3}}), "{1: nullopt, 2: optional(3)}"},
      {render(std::optional<std::string>("x")), R"(optional("x"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rendered, c.expected);
}

std::string failure_of(void (*check)()) {
  try {
    check();
  } catch (const testrun::Failure& f) {
    return f.message();
  }
  return "passed";
}

TEST(Assertions, IntegersCompareByValueWhateverTheirSignedness) {
  using testrun::detail::compares;
  using testrun::detail::Relation;
  EXPECT_TRUE((compares<Relation::lt>(-1, 0u)));
  EXPECT_FALSE((compares<Relation::eq>(-1, std::numeric_limits<unsigned>::max())));
  EXPECT_TRUE((compares<Relation::ge>(std::size_t{3}, 3)));
  EXPECT_TRUE((compares<Relation::eq>(true, 1)));
  EXPECT_TRUE((compares<Relation::lt>('a', 200u)));
}

TEST(Assertions, TextsCompareByCharacters) {
  using testrun::detail::compares;
  using testrun::detail::Relation;
  const std::string owned = "abc";
  const char* const null_text = nullptr;
  EXPECT_TRUE((compares<Relation::eq>(owned.c_str(), "abc")));  // not by address
  EXPECT_TRUE((compares<Relation::lt>(std::string_view("abc"), "abd")));
  EXPECT_FALSE((compares<Relation::eq>(null_text, "")));
  EXPECT_TRUE((compares<Relation::eq>(null_text, null_text)));
  const int numbers[] = {1, 2};
  EXPECT_TRUE((compares<Relation::eq>(numbers, std::vector<int>{1, 2})));
}

TEST(Assertions, MessagesAndScopes) {
  EXPECT_EQ(failure_of([] {
              TESTRUN_SCOPE("outer ", 1);
              {
                TESTRUN_SCOPE("inner");
              }
              TESTRUN_SCOPE("second ", 'c');
              TESTRUN_ASSERT_NE(2, 2, std::string("why"));
            }),
            "assertion `left != right` failed: why\n  left: 2\n right: 2\n  scope: outer 1\n  scope: second 'c'");
  // Outside a running test a non-fatal check cannot be kept for later: it raises.
  EXPECT_EQ(failure_of([] { TESTRUN_EXPECT_GT(1, 2); }), "assertion `left > right` failed\n  left: 1\n right: 2");
  EXPECT_EQ(failure_of([] { testrun::raise_failure("plain"); }), "plain");
}

TEST(Assertions, NonFatalChecksAreKeptForTheEndOfTheTest) {
  testrun::FailedChecks checks;
  EXPECT_EQ(checks.summary(), std::nullopt);
  {
    TESTRUN_SCOPE("row 2");
    TESTRUN_EXPECT_EQ(1, 2);
  }
  TESTRUN_EXPECT(false, "second");
  TESTRUN_EXPECT_NEAR(1.0, 1.05, 0.1);  // holds
  EXPECT_EQ(checks.summary(), "assertion `left == right` failed\n  left: 1\n right: 2\n  scope: row 2\nsecond");
  {
    testrun::FailedChecks nested;  // a test run inside a test keeps its own record
    TESTRUN_EXPECT(false);
    EXPECT_EQ(nested.summary(), "assertion failed: false");
  }
  EXPECT_EQ(checks.summary(), "assertion `left == right` failed\n  left: 1\n right: 2\n  scope: row 2\nsecond");
}

TEST(Assertions, StartedThreadsKeepTheirNonFatalChecksInTheTestsRecordUntilItsSummary) {
  testrun::FailedChecks checks;
  TESTRUN_EXPECT(false, "before sharing");
  const auto shared = testrun::FailedChecks::share_current();
  std::thread([&] {
    const testrun::FailedChecks::Joined joined(shared);
    TESTRUN_EXPECT(false, "on a started thread");
    // A thread that one starts in turn reaches the same record.
    std::thread([inner = testrun::FailedChecks::share_current()] {
      const testrun::FailedChecks::Joined joined(inner);
      TESTRUN_EXPECT(false, "two threads down");
    }).join();
  }).join();
  TESTRUN_EXPECT(false, "after sharing");
  EXPECT_EQ(checks.summary(), "before sharing\non a started thread\ntwo threads down\nafter sharing");
  // Once the verdict is taken, a late check elsewhere has no record to go to: it acts fatally.
  bool late = true;
  std::thread([&] {
    const testrun::FailedChecks::Joined joined(shared);
    late = testrun::FailedChecks::record("late");
  }).join();
  EXPECT_FALSE(late);
  EXPECT_EQ(checks.summary(), "before sharing\non a started thread\ntwo threads down\nafter sharing");
}

}  // namespace
