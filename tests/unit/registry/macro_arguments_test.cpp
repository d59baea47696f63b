/*
 * Checks that assertion macros can show an expression as it was typed. The text of all macro
 * arguments is cut after the first one, and the throw checks put that piece into their messages;
 * failure_of() runs a check and returns the message.
 */
#include <gtest/gtest.h>

#include <span>
#include <stdexcept>
#include <string>

#include "runner/registry/assert.hpp"
#include "runner/registry/registry.hpp"

namespace {

// Throws for unequal arguments and returns normally for equal ones, so one function serves both
// kinds of throw check.
int throws_on(int a, int b) {
  if (a != b) throw std::invalid_argument("unequal");
  return a;
}
// Messages must show this name and not 1, although the call itself receives 1.
#define TESTRUN_TEST_ONE 1

std::string failure_of(void (*check)()) {
  try {
    check();
  } catch (const testrun::Failure& f) {
    return f.message();
  }
  return "no failure";
}

// Commas inside parentheses, strings and character literals do not end the argument. The quote in
// 1'000 is a digit separator and must not be taken for the start of a character literal.
TEST(MacroArguments, FirstArgumentEndsWhereThePreprocessorSplit) {
  const struct {
    const char* arguments;
    const char* first;
  } cases[] = {
      {"f(1, 2), \"m\"", "f(1, 2)"},
      {"f(\"a, b\"), \"m\"", "f(\"a, b\")"},
      {"f(',', \"\\\", (\"), \"m\"", "f(',', \"\\\", (\")"},
      {"f(1'000, 2'000), \"m\"", "f(1'000, 2'000)"},
      {"f(u8','), \"m\"", "f(u8',')"},
      {"a[1], b", "a[1]"},
      {"f(1, 2)", "f(1, 2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(c.arguments, testrun::detail::first_argument_length(c.arguments)), c.first)
        << c.arguments;
  }
}

// The expression reads as written, macros and commas in it, with and without a message.
TEST(MacroArguments, ThrowChecksShowTheExpressionAsWritten) {
  EXPECT_EQ(failure_of([] { TESTRUN_ASSERT_NO_THROW(throws_on(TESTRUN_TEST_ONE, 2)); }),
            "assertion failed: `throws_on(TESTRUN_TEST_ONE, 2)` does not throw\n"
            "  thrown: std::invalid_argument: unequal");
  EXPECT_EQ(failure_of([] { TESTRUN_ASSERT_NO_THROW(throws_on(TESTRUN_TEST_ONE, 2), "a message"); }),
            "assertion failed: `throws_on(TESTRUN_TEST_ONE, 2)` does not throw: a message\n"
            "  thrown: std::invalid_argument: unequal");
  EXPECT_EQ(failure_of([] { TESTRUN_ASSERT_THROWS(throws_on(TESTRUN_TEST_ONE, 1), std::logic_error, "m"); }),
            "assertion failed: `throws_on(TESTRUN_TEST_ONE, 1)` throws std::logic_error: m\n  thrown: nothing");
}

TEST(MacroArguments, TestListServesAsASpan) {
  const std::span<const testrun::TestCase* const> all = testrun::registered_tests();
  // Two calls give the same size and address, so a span taken earlier still refers to the same
  // list.
  EXPECT_EQ(all.size(), testrun::registered_tests().size());
  EXPECT_EQ(all.data(), testrun::registered_tests().data());
}

}  // namespace
