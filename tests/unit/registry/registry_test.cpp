/*
 * Declares sample tests at namespace and global scope, then checks what the registry recorded
 * about them: names, source spans, attributes, name order and how a body ends. The declarations
 * register themselves; the checks fetch them by full name through find() and read the descriptor
 * or call the body. Time limits are tried on cases built directly with make_case(), and assertion
 * messages by catching the Failure. The positions of the sample declarations are part of the
 * expected data, so their layout cannot change freely.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "runner/registry/assert.hpp"
#include "runner/registry/registry.hpp"

// Declarations as a user writes them; the line and column of each name are checked below.
namespace sample {
TESTRUN_MODULE(sample::inner);
// The expected lines are offsets from this constant, so it must stand directly above the first
// declaration. `plain` is at offset 0 and `bare_name` at offset 7; a line added between them, even
// a comment, breaks RecordsNameSpanAndAttributes.
constexpr std::uint64_t first_line = __LINE__ + 1;
TESTRUN_TEST(plain) {}
  TESTRUN_TEST(ignored_with_reason, testrun::ignore("needs a server")) {}
TESTRUN_TEST(must_fail, testrun::should_panic) { testrun::raise_failure("boom"); }
TESTRUN_TEST(must_fail_with, testrun::should_panic("boom"), testrun::integration_test) {}
TESTRUN_BENCH(measured)(testrun::Bencher& b) { b.iter([] {}); }
}  // namespace sample

TESTRUN_TEST(bare_name) {}

// A fixture that counts its tear-downs, for bodies that pass, fail and throw.
namespace torn {
int teardowns = 0;
// With copying deleted, no destructor of a copy can add to the count, so one run must raise it by
// exactly one.
struct Counted {
  Counted() = default;
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() { ++teardowns; }
};
TESTRUN_MODULE(torn);
TESTRUN_TEST_F(Counted, passing) {}
TESTRUN_TEST_F(Counted, failing) { TESTRUN_ASSERT(1 == 2); }
TESTRUN_TEST_F(Counted, throwing) { throw 7; }
}  // namespace torn

namespace {

// Matches the full name, module path included. The reference is to the registered case behind the
// list's pointer, not to an element of the local list.
const testrun::TestCase& find(const std::string& name) {
  const auto all = testrun::registered_tests();
  const auto it = std::find_if(all.begin(), all.end(), [&](const auto* c) { return c->desc.name == name; });
  EXPECT_NE(it, all.end()) << name;
  return **it;
}

TEST(Registration, RecordsNameSpanAndAttributes) {
  struct Expected {
    std::string name;
    std::uint64_t line, col;
    bool ignore;
    testrun::PanicExpectation panic;
    testrun::TestKind kind;
  };
  using P = testrun::PanicExpectation;
  // Columns count from 1 and point at the name inside the macro call. `TESTRUN_TEST(` is 13
  // characters, so the name starts at 14; the two-space indent makes it 16, and `TESTRUN_BENCH(`
  // makes it 15.
  const Expected cases[] = {
      {"sample::inner::plain", sample::first_line, 14, false, P::not_expected(), testrun::TestKind::unit},
      {"sample::inner::ignored_with_reason", sample::first_line + 1, 16, true, P::not_expected(),
       testrun::TestKind::unit},
      {"sample::inner::must_fail", sample::first_line + 2, 14, false, P::expected(), testrun::TestKind::unit},
      {"sample::inner::must_fail_with", sample::first_line + 3, 14, false, P::expected_with_text("boom"),
       testrun::TestKind::integration},
      {"sample::inner::measured", sample::first_line + 4, 15, false, P::not_expected(), testrun::TestKind::unit},
      {"bare_name", sample::first_line + 7, 14, false, P::not_expected(), testrun::TestKind::unit},
  };
  for (const Expected& e : cases) {
    const testrun::TestDescriptor& d = find(e.name).desc;
    EXPECT_EQ(d.source_path, "tests/unit/registry/registry_test.cpp") << e.name;
    EXPECT_EQ(d.start_line, e.line) << e.name;
    EXPECT_EQ(d.end_line, e.line) << e.name;
    EXPECT_EQ(d.start_col, e.col) << e.name;
    // The part after the last colon, `plain` for `sample::inner::plain`. For `bare_name` rfind()
    // gives npos, and npos + 1 wraps to 0, which keeps the whole name. The end column is therefore
    // one past the name's last character.
    const std::string function = e.name.substr(e.name.rfind(':') + 1);
    EXPECT_EQ(d.end_col, e.col + function.size()) << e.name;
    EXPECT_EQ(d.ignore, e.ignore) << e.name;
    EXPECT_EQ(d.panic_expectation, e.panic) << e.name;
    EXPECT_EQ(d.kind, e.kind) << e.name;
  }
  EXPECT_EQ(find("sample::inner::ignored_with_reason").desc.ignore_message, "needs a server");
  EXPECT_TRUE(find("sample::inner::measured").testfn.is_benchmark());
}

TEST(Registration, FixtureIsTornDownHoweverTheBodyEnds) {
  const auto run = [](const char* name) {
    try {
      return find(name).testfn.test().is_success() ? "passed" : "returned a failure";
    } catch (const testrun::Failure&) {
      return "failed";
    } catch (int) {
      return "threw";
    }
  };
  const struct {
    const char* name;
    const char* ended;
  } cases[] = {
      {"torn::Counted::passing", "passed"},
      {"torn::Counted::failing", "failed"},
      {"torn::Counted::throwing", "threw"},
  };
  for (const auto& c : cases) {
    // Read anew for each case because the counter runs on across them. A difference of exactly one
    // rules out both a missed and a repeated tear-down.
    const int before = torn::teardowns;
    EXPECT_EQ(run(c.name), std::string(c.ended)) << c.name;
    EXPECT_EQ(torn::teardowns, before + 1) << c.name;
  }
}

// Seconds to the nearest millisecond; a limit that rounds to none, or is longer than the run's
// may be, makes the test fail at its declaration instead of running it.
TEST(Registration, DeclaredTimeLimitInMilliseconds) {
  // 0.0006 s is 0.6 ms and rounds to 1, while 0.0004 s is 0.4 ms, rounds to 0 and is refused. 1e9
  // s is still accepted, but one second more is not.
  const struct {
    double seconds;
    std::uint64_t millis;  // 0: refused
  } cases[] = {
      {2, 2000},   {0.25, 250}, {0.0006, 1}, {1e9, 1'000'000'000'000}, {0.0004, 0},
      {0, 0},      {-1, 0},     {1e9 + 1, 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  const testrun::detail::Declaration declaration{{"m"}, nullptr, "limited", {"limited.cpp", 3, 14}};
  const auto body = [] { return testrun::TestEntryResult::success(); };
  for (const auto& c : cases) {
    const testrun::TestCase made =
        testrun::detail::make_case(declaration, testrun::TestFunction::static_test(+body),
                                   testrun::detail::attributes(testrun::time_limit(c.seconds)));
    EXPECT_EQ(made.desc.time_limit_ms, c.millis) << c.seconds;
    if (c.millis != 0) {
      EXPECT_TRUE(made.testfn.test().is_success()) << c.seconds;
    } else {
      // A refused limit does not make make_case() throw. It returns a case whose function throws
      // when called; the body passed in would have returned success, so the throw cannot come from
      // it.
      EXPECT_THROW(made.testfn.dynamic_test_fn(), testrun::Failure) << c.seconds;
    }
  }
  // No limit declared also reads as 0, so the field alone does not tell an absent limit from a
  // refused one.
  EXPECT_EQ(testrun::detail::make_case(declaration, testrun::TestFunction::static_test(+body),
                                       testrun::detail::attributes())
                .desc.time_limit_ms,
            0u);
  // A test that must fail cannot pass by its refused limit.
  const testrun::TestCase refused =
      testrun::detail::make_case(declaration, testrun::TestFunction::static_test(+body),
                                 testrun::detail::attributes(testrun::should_panic, testrun::time_limit(0)));
  EXPECT_EQ(refused.desc.panic_expectation, testrun::PanicExpectation::not_expected());
}

TEST(Registration, ListIsInNameOrder) {
  const auto all = testrun::registered_tests();
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                             [](const auto* a, const auto* b) { return a->desc.name < b->desc.name; }));
}

TEST(Assertions, Messages) {
  try {
    TESTRUN_ASSERT(1 + 1 == 3);
    // Reached when the assertion did not throw; without it the test would pass with nothing
    // checked.
    FAIL();
  } catch (const testrun::Failure& f) {
    // The condition is split at `==`: its source text is quoted first, then each side's value, so
    // `1 + 1` appears as 2.
    EXPECT_EQ(f.message(), "assertion `1 + 1 == 3` failed\n  left: 2\n right: 3");
  }
  try {
    TESTRUN_ASSERT_EQ(std::string("a\"b"), std::string("c"));
    FAIL();
  } catch (const testrun::Failure& f) {
    EXPECT_EQ(f.message(),
              "assertion `std::string(\"a\\\"b\") == std::string(\"c\")` failed\n  left: \"a\\\"b\"\n right: \"c\"");
  }
}

}  // namespace
