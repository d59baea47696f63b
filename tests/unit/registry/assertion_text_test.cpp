/*
 * Runs checks that hold and checks that fail, and compares the exact text of the failures. A fatal
 * check throws testrun::Failure, which failure_of turns into a string, with an empty one for a
 * check that held; tables of Case pair each check with its expected text. Other tests cover
 * evaluation order, null pointers, thrown exceptions and the place a helper reports. That place is
 * kept in state shared through ReportAt, so each scope must restore it on leaving.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runner/registry/assert.hpp"

// The texts of failed checks: the expressions as written with both values, for the comparison
// macros and for a condition taken apart at its comparison; a condition of another shape keeps
// its text alone.
namespace {

// Gives an expression with a comma between angle brackets, which the preprocessor takes for an
// argument separator.
template <int A, int B>
struct Less {
  static constexpr bool value = A < B;
};

// The form the compilers warn of, as some code still holds it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
void comparison_and_value(int a, int b) { TESTRUN_ASSERT(a == 4 & b == 4); }
#pragma GCC diagnostic pop

// The message a fatal check fails with, or nothing when it holds.
std::string failure_of(const std::function<void()>& check) {
  // Only Failure is caught; another exception passes through and fails the calling test. As an
  // empty string means that the check held, expected failures need a text.
  try {
    check();
  } catch (const testrun::Failure& failure) {
    return failure.message();
  }
  return "";
}

struct Case {
  const char* label;
  // The lambdas capture locals by reference, so a table must be run before its test's locals go
  // out of scope.
  std::function<void()> check;
  const char* message;  // empty: the check holds
};

TEST(AssertionText, ShowsTheExpressionsAsWrittenAndBothValues) {
  const int octets[] = {1, 2, 3, 4};
  const int a = 4;
  const int b = 40;
  const unsigned count = 3;
  const std::map<int, int> stock{{1, 2}};
  const std::vector<int> empty;
  // In "text that divides no way", the commas and angle brackets allow no certain split into two
  // sides, so the text falls back to `left == right` while the values stay right: 1 < 2 is true
  // and 4 > 40 is false. "near" fails because 4 and 40 are 36 apart. "integers by value" would
  // hold under the language's own rules, where -1 becomes a huge unsigned number before it meets
  // 3. "plain with a message" shows the message alone, without the expression.
  const Case cases[] = {
      {"comparison macro", [&] { TESTRUN_ASSERT_EQ(octets[3], 40); },
       "assertion `octets[3] == 40` failed\n  left: 4\n right: 40"},
      {"commas inside braces", [&] { TESTRUN_ASSERT_EQ(stock, (std::map<int, int>{{1, 3}})); },
       "assertion `stock == (std::map<int, int>{{1, 3}})` failed\n  left: {1: 2}\n right: {1: 3}"},
      {"commas inside template arguments", [&] { TESTRUN_ASSERT_NE(std::pair<int, int>(1, 2).first, 1); },
       "assertion `std::pair<int, int>(1, 2).first != 1` failed\n  left: 1\n right: 1"},
      {"a message with a comma", [&] { TESTRUN_ASSERT_LT(b, a, "a, then b"); },
       "assertion `b < a` failed: a, then b\n  left: 40\n right: 4"},
      {"text that divides no way", [&] { TESTRUN_ASSERT_EQ(Less<1, 2>::value, a > b); },
       "assertion `left == right` failed\n  left: true\n right: false"},
      {"near", [&] { TESTRUN_ASSERT_NEAR(a * 1.0, b, 0.5); },
       "assertion `|a * 1.0 - b| <= 0.5` failed\n  left: 4\n right: 40\n  tolerance: 0.5"},
      {"condition ==", [&] { TESTRUN_ASSERT(a == b); }, "assertion `a == b` failed\n  left: 4\n right: 40"},
      {"condition !=", [&] { TESTRUN_ASSERT(a != 4); }, "assertion `a != 4` failed\n  left: 4\n right: 4"},
      {"condition <", [&] { TESTRUN_ASSERT(b < a); }, "assertion `b < a` failed\n  left: 40\n right: 4"},
      {"condition <=", [&] { TESTRUN_ASSERT(b <= a); }, "assertion `b <= a` failed\n  left: 40\n right: 4"},
      {"condition >", [&] { TESTRUN_ASSERT(a > b); }, "assertion `a > b` failed\n  left: 4\n right: 40"},
      {"condition >=", [&] { TESTRUN_ASSERT(a >= b); }, "assertion `a >= b` failed\n  left: 4\n right: 40"},
      {"arithmetic on both sides", [&] { TESTRUN_ASSERT(a + 1 == b / 2 * 3); },
       "assertion `a + 1 == b / 2 * 3` failed\n  left: 5\n right: 60"},
      {"shifts bind tighter", [&] { TESTRUN_ASSERT(a << 1 == b); }, "assertion `a << 1 == b` failed\n  left: 8\n right: 40"},
      {"with a message", [&] { TESTRUN_ASSERT(octets[0] == octets[1], "first two"); },
       "assertion `octets[0] == octets[1]` failed: first two\n  left: 1\n right: 2"},
      {"text by its characters", [&] { TESTRUN_ASSERT(std::string("ab") == "abc"); },
       "assertion `std::string(\"ab\") == \"abc\"` failed\n  left: \"ab\"\n right: \"abc\""},
      {"integers by value", [&] { TESTRUN_ASSERT(-1 > count); }, "assertion `-1 > count` failed\n  left: -1\n right: 3"},
      {"plain value", [&] { TESTRUN_ASSERT(!empty.empty()); }, "assertion failed: !empty.empty()"},
      {"&& keeps its text", [&] { TESTRUN_ASSERT(a == 4 && b == 4); }, "assertion failed: a == 4 && b == 4"},
      {"|| keeps its text", [&] { TESTRUN_ASSERT(a == 5 || b == 5); }, "assertion failed: a == 5 || b == 5"},
      {"bitwise & of a value", [&] { TESTRUN_ASSERT(a & 3); }, "assertion failed: a & 3"},
      {"bitwise & of a comparison", [&] { comparison_and_value(a, b); }, "assertion failed: a == 4 & b == 4"},
      {"conditional", [&] { TESTRUN_ASSERT(a > 0 ? b == 4 : true); }, "assertion failed: a > 0 ? b == 4 : true"},
      {"plain with a message", [&] { TESTRUN_ASSERT(empty.size(), "something"); }, "something"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_of(c.check), c.message) << c.label;
}

// These checks are not wrapped in failure_of: one that fails throws out of the test and fails it.
TEST(AssertionText, ATakenApartConditionEvaluatesAsWritten) {
  int calls = 0;
  const auto next = [&calls] { return ++calls; };
  TESTRUN_ASSERT(next() == 1);
  // Building the text must not evaluate the operand again; a second call would leave 2 here.
  EXPECT_EQ(calls, 1);
  const int* const nothing = nullptr;
  TESTRUN_ASSERT(nothing == nullptr || *nothing == 1);  // the right side never runs
  // The same guard for &&: the left side is false, so the null pointer is not read, and the
  // negation makes the condition hold.
  TESTRUN_ASSERT(!(nothing != nullptr && *nothing == 1));
  const unsigned count = 3;
  TESTRUN_ASSERT(-1 < count);  // by value, as the comparison macros compare
  const char* const name = "abc";
  // The copy has its own storage, so its address differs from name's and a comparison of pointers
  // would fail.
  const std::string copy = name;
  TESTRUN_ASSERT(copy.c_str() == name);  // text by its characters
}

TEST(AssertionText, NullComparesWithPointers) {
  int value = 0;
  int* const somewhere = &value;
  int* const nothing = nullptr;
  // NULL may arrive in a template as an integer, which does not compare with a pointer by itself,
  // so both orders are tried.
  const Case cases[] = {
      {"NULL == null", [&] { TESTRUN_ASSERT_EQ(NULL, nothing); }, ""},
      {"null == NULL", [&] { TESTRUN_ASSERT_EQ(nothing, NULL); }, ""},
      {"NULL != pointer", [&] { TESTRUN_ASSERT_NE(NULL, somewhere); }, ""},
      {"0 == null", [&] { TESTRUN_ASSERT(nothing == 0); }, ""},
      {"NULL == pointer", [&] { TESTRUN_ASSERT_EQ(NULL, somewhere); }, "fails"},
      {"NULL != null", [&] { TESTRUN_EXPECT_NE(nothing, NULL); }, "fails"},
      {"pointer == 0", [&] { TESTRUN_ASSERT(somewhere == 0); }, "fails"},
  };
  for (const Case& c : cases) {
    const std::string message = failure_of(c.check);
    // Only failing or holding is compared here; "fails" is a marker, not the expected text.
    EXPECT_EQ(message.empty(), std::string(c.message).empty()) << c.label << ": " << message;
  }
  EXPECT_EQ(failure_of([&] { TESTRUN_ASSERT_EQ(nothing, NULL); }), "");
  // The expression keeps NULL as written, while its value prints as 0 and the typed null pointer
  // as nullptr.
  EXPECT_EQ(failure_of([&] { TESTRUN_ASSERT_NE(nothing, NULL); }),
            "assertion `nothing != NULL` failed\n  left: nullptr\n right: 0");
}

// The thrown message must equal the expected one in full. Text can come from what(), a std::string
// or a C string; an int has none, so 42 does not match "42" and its type is reported instead.
TEST(AssertionText, AnExceptionsMessage) {
  const auto bad_input = [] { throw std::invalid_argument("bad input"); };
  const auto owned_text = [] { throw std::string("owned"); };
  const auto c_text = [] { throw "plain"; };
  const auto number = [] { throw 42; };
  const auto nothing = [] {};
  const Case cases[] = {
      {"what() as it is", [&] { TESTRUN_ASSERT_THROWS_WITH(bad_input(), "bad input"); }, ""},
      {"a thrown std::string", [&] { TESTRUN_ASSERT_THROWS_WITH(owned_text(), std::string("owned")); }, ""},
      {"a thrown C string", [&] { TESTRUN_ASSERT_THROWS_WITH(c_text(), "plain"); }, ""},
      {"a part is not the message", [&] { TESTRUN_ASSERT_THROWS_WITH(bad_input(), "bad"); },
       "assertion failed: `bad_input()` throws with \"bad\"\n  thrown: std::invalid_argument: bad input"},
      {"an exception that says nothing", [&] { TESTRUN_ASSERT_THROWS_WITH(number(), "42"); },
       "assertion failed: `number()` throws with \"42\"\n  thrown: a non-standard exception of type int"},
      {"nothing thrown, with a message", [&] { TESTRUN_ASSERT_THROWS_WITH(nothing(), "x", "why"); },
       "assertion failed: `nothing()` throws with \"x\": why\n  thrown: nothing"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_of(c.check), c.message) << c.label;
  // A failed check inside the expression is that check's failure, not the exception's.
  EXPECT_EQ(failure_of([] { TESTRUN_ASSERT_THROWS_WITH(TESTRUN_ASSERT(false), "x"); }), "assertion failed: false");
}

// A helper as a test file writes one: it checks for its caller.
constexpr std::uint32_t helper_check_line = __LINE__ + 3;
void expect_even(int n, testrun::SourceLocation caller = testrun::SourceLocation::current()) {
  TESTRUN_REPORT_AT(caller);
  TESTRUN_ASSERT_EQ(n % 2, 0);
}

// The caller's location is a default argument, so it is taken where expect_even is called. The
// failure then belongs to that line, and the message adds where the check itself stands.
TEST(AssertionText, AHelperReportsAtItsCaller) {
  EXPECT_EQ(testrun::ReportAt::current(), nullptr);
  EXPECT_EQ(failure_of([] { expect_even(2); }), "");
  // 3 % 2 is 1, so the check throws through the helper, and leaving it that way must also end its
  // ReportAt.
  const std::string message = failure_of([] { expect_even(3); });
  // The line is counted from the constant's own line to the helper's check, and column 3 follows
  // from its two-space indent, so a line added between them or a changed indent breaks this text.
  const std::string checked_at = "\n  checked at: " + std::string(__FILE__) + ":" + std::to_string(helper_check_line) + ":3";
  EXPECT_EQ(message, "assertion `n % 2 == 0` failed\n  left: 1\n right: 0" + checked_at);
  {
    const testrun::SourceLocation outer{"outer.cpp", 10, 1};
    const testrun::ReportAt at_outer(outer);
    {
      // A nested ReportAt does not replace the one in force, so a helper called by another helper
      // still reports at the outermost call.
      const testrun::ReportAt at_inner(testrun::SourceLocation{"inner.cpp", 20, 2});
      // Fatal, because the next line reads through the pointer.
      ASSERT_NE(testrun::ReportAt::current(), nullptr);
      EXPECT_EQ(testrun::ReportAt::current()->line, 10u) << "the outermost caller wins";
    }
    // The end of the inner scope must not clear the outer location.
    EXPECT_EQ(testrun::ReportAt::current()->file, outer.file);
  }
  // With both objects gone, a location left behind would send later failures to the wrong place.
  EXPECT_EQ(testrun::ReportAt::current(), nullptr);
}

}  // namespace
