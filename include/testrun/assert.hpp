#pragma once

// Assertions. Each comes fatal (TESTRUN_ASSERT…: the test stops at the first failure) and
// non-fatal (TESTRUN_EXPECT…: the failure is reported with its location and the test goes on,
// to fail at its end). Every one takes an optional message after its operands, which must be
// text; TESTRUN_SCOPE adds a line to every failure inside its scope. Values are shown through
// testrun::render (<testrun/render.hpp>, which also says how to customize it).
//
//   TESTRUN_ASSERT(condition[, message])
//   TESTRUN_ASSERT_EQ(left, right[, message])   and _NE, _LT, _LE, _GT, _GE
//   TESTRUN_ASSERT_NEAR(left, right, tolerance[, message])
//   TESTRUN_ASSERT_THROWS(expression, ExceptionType[, message])
//   TESTRUN_ASSERT_THROWS_WITH(expression, text[, message])
//   TESTRUN_ASSERT_NO_THROW(expression[, message])
//   TESTRUN_SCOPE(pieces...)   text pieces as they are, other values rendered
//   TESTRUN_REPORT_AT(caller)  the checks of a helper report at its caller's location
//
// A failed comparison shows its operands as written and both values ("assertion `a == b`
// failed", then "  left: " and " right: " lines); so does TESTRUN_ASSERT(a == b) (and !=, <,
// <=, >, >=), whose condition is taken apart at its comparison. A condition of another shape
// (a && b, !a, f(a)) shows its text alone ("assertion failed: CONDITION").
//
// Comparisons of two integers compare by value whatever their signedness (-1 < 0u holds); two
// texts of one character type (std::string, string_view, char pointers and arrays, and their
// wide and Unicode kin) compare by their characters; an integer beside a pointer is a null
// pointer constant (TESTRUN_ASSERT_EQ(NULL, p) holds when p is null).
// A non-fatal check on a thread that runs no test (a std::thread the test started, say) acts
// fatally; on a thread started through start_thread it fails the test at its end.

#include "check.hpp"
#include "scope.hpp"

// Each assertion macro is object-like: it names a member of a Check, and the operands that follow
// it in the source become that member's call. Tokens of an object-like macro all sit at the
// macro's name, so the location captured here is the assertion's first letter on both GCC and
// Clang however the call is spaced or split over lines (a function-like macro's tokens sit at
// its closing parenthesis under Clang).
#define TESTRUN_DETAIL_CHECK(fatal) \
  ::testrun::detail::Check { ::testrun::detail::CheckSite{::testrun::SourceLocation::current(), fatal} }

// TESTRUN_ASSERT(condition) fails with "assertion failed: CONDITION"; with a message after the
// condition, with the message.
#define TESTRUN_ASSERT TESTRUN_DETAIL_CHECK(true).condition TESTRUN_DETAIL_CONDITION_
#define TESTRUN_EXPECT TESTRUN_DETAIL_CHECK(false).condition TESTRUN_DETAIL_CONDITION_
#define TESTRUN_DETAIL_CONDITION_(...) (#__VA_ARGS__, TESTRUN_DETAIL_DECOMPOSED_(__VA_ARGS__))

// TESTRUN_ASSERT_EQ(left, right[, message]) and its kin show both values on failure.
#define TESTRUN_ASSERT_EQ TESTRUN_DETAIL_CHECK(true).eq TESTRUN_DETAIL_OPERANDS_
#define TESTRUN_ASSERT_NE TESTRUN_DETAIL_CHECK(true).ne TESTRUN_DETAIL_OPERANDS_
#define TESTRUN_ASSERT_LT TESTRUN_DETAIL_CHECK(true).lt TESTRUN_DETAIL_OPERANDS_
#define TESTRUN_ASSERT_LE TESTRUN_DETAIL_CHECK(true).le TESTRUN_DETAIL_OPERANDS_
#define TESTRUN_ASSERT_GT TESTRUN_DETAIL_CHECK(true).gt TESTRUN_DETAIL_OPERANDS_
#define TESTRUN_ASSERT_GE TESTRUN_DETAIL_CHECK(true).ge TESTRUN_DETAIL_OPERANDS_
#define TESTRUN_EXPECT_EQ TESTRUN_DETAIL_CHECK(false).eq TESTRUN_DETAIL_OPERANDS_
#define TESTRUN_EXPECT_NE TESTRUN_DETAIL_CHECK(false).ne TESTRUN_DETAIL_OPERANDS_
#define TESTRUN_EXPECT_LT TESTRUN_DETAIL_CHECK(false).lt TESTRUN_DETAIL_OPERANDS_
#define TESTRUN_EXPECT_LE TESTRUN_DETAIL_CHECK(false).le TESTRUN_DETAIL_OPERANDS_
#define TESTRUN_EXPECT_GT TESTRUN_DETAIL_CHECK(false).gt TESTRUN_DETAIL_OPERANDS_
#define TESTRUN_EXPECT_GE TESTRUN_DETAIL_CHECK(false).ge TESTRUN_DETAIL_OPERANDS_
#define TESTRUN_DETAIL_OPERANDS_(...) (#__VA_ARGS__, __VA_ARGS__)

// TESTRUN_ASSERT_NEAR(left, right, tolerance[, message]): |left - right| <= tolerance.
#define TESTRUN_ASSERT_NEAR TESTRUN_DETAIL_CHECK(true).within TESTRUN_DETAIL_OPERANDS_
#define TESTRUN_EXPECT_NEAR TESTRUN_DETAIL_CHECK(false).within TESTRUN_DETAIL_OPERANDS_

// TESTRUN_ASSERT_THROWS(expression, ExceptionType[, message]): evaluating the expression throws
// an ExceptionType (or a type derived from it).
#define TESTRUN_ASSERT_THROWS TESTRUN_DETAIL_CHECK(true).throws TESTRUN_DETAIL_THROWS_
#define TESTRUN_EXPECT_THROWS TESTRUN_DETAIL_CHECK(false).throws TESTRUN_DETAIL_THROWS_
#define TESTRUN_DETAIL_THROWS_(expression, ...) \
  (#expression, [&] { static_cast<void>(expression); }, TESTRUN_DETAIL_THROWS_TYPE_(__VA_ARGS__, ))
#define TESTRUN_DETAIL_THROWS_TYPE_(type, ...) \
  ::testrun::detail::TypeTag<type>{}, #type, __VA_ARGS__ ::testrun::detail::ArgumentsEnd {}

// TESTRUN_ASSERT_THROWS_WITH(expression, text[, message]): evaluating the expression throws an
// exception that says exactly `text`: the what() of a std::exception, or a thrown std::string or
// C string.
#define TESTRUN_ASSERT_THROWS_WITH TESTRUN_DETAIL_CHECK(true).throws_with TESTRUN_DETAIL_THROWS_WITH_
#define TESTRUN_EXPECT_THROWS_WITH TESTRUN_DETAIL_CHECK(false).throws_with TESTRUN_DETAIL_THROWS_WITH_
#define TESTRUN_DETAIL_THROWS_WITH_(expression, ...) (#expression, [&] { static_cast<void>(expression); }, __VA_ARGS__)

// TESTRUN_ASSERT_NO_THROW(expression[, message]): evaluating the expression throws nothing.
#define TESTRUN_ASSERT_NO_THROW TESTRUN_DETAIL_CHECK(true).no_throw TESTRUN_DETAIL_NO_THROW_
#define TESTRUN_EXPECT_NO_THROW TESTRUN_DETAIL_CHECK(false).no_throw TESTRUN_DETAIL_NO_THROW_
// The expression as written is the text of all the arguments up to the message, if any.
#define TESTRUN_DETAIL_NO_THROW_(...)                                                         \
  (#__VA_ARGS__, [&] { static_cast<void>(TESTRUN_DETAIL_NO_THROW_EXPRESSION_(__VA_ARGS__, )); }, \
   TESTRUN_DETAIL_NO_THROW_MESSAGE_(__VA_ARGS__, ) ::testrun::detail::ArgumentsEnd{})
#define TESTRUN_DETAIL_NO_THROW_EXPRESSION_(expression, ...) expression
#define TESTRUN_DETAIL_NO_THROW_MESSAGE_(expression, ...) __VA_ARGS__
