#pragma once

// Assertions. Each comes fatal (TESTRUN_ASSERT…: the test stops at the first failure) and
// non-fatal (TESTRUN_EXPECT…: the failure is reported with its location and the test goes on,
// to fail at its end). Every one takes an optional message after its operands, which must be
// text; TESTRUN_SCOPE adds a line to every failure inside its scope. Values are shown through
// testrun::render (runner/registry/render.hpp, which also says how to customize it).
//
//   TESTRUN_ASSERT(condition[, message])
//   TESTRUN_ASSERT_EQ(left, right[, message])   and _NE, _LT, _LE, _GT, _GE
//   TESTRUN_ASSERT_NEAR(left, right, tolerance[, message])
//   TESTRUN_ASSERT_THROWS(expression, ExceptionType[, message])
//   TESTRUN_ASSERT_NO_THROW(expression[, message])
//   TESTRUN_SCOPE(pieces...)   text pieces as they are, other values rendered
//
// Comparisons of two integers compare by value whatever their signedness (-1 < 0u holds); two
// texts of one character type (std::string, string_view, char pointers and arrays, and their
// wide and Unicode kin) compare by their characters.
// A non-fatal check on a thread that runs no test (one the test started, say) acts fatally.

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "runner/notice/context.hpp"
#include "runner/notice/failure.hpp"
#include "runner/notice/source_location.hpp"
#include "runner/registry/render.hpp"

namespace testrun {

// The failed non-fatal checks of the test that runs on the calling thread: the worker keeps
// one around each test and fails the test at its end when it holds any.
class FailedChecks {
 public:
  FailedChecks() noexcept;  // becomes the calling thread's record
  ~FailedChecks();
  FailedChecks(const FailedChecks&) = delete;
  FailedChecks& operator=(const FailedChecks&) = delete;

  // The messages of the failed checks, one after the other; nothing when none failed.
  std::optional<std::string> summary() const;

  // Adds to the calling thread's record; false when the thread has none.
  static bool record(std::string message);

 private:
  std::vector<std::string> messages_;
  FailedChecks* outer_;
};

// The pieces joined, text as it is and other values rendered: scope("row ", 3) is "row 3".
template <class... Pieces>
std::string scope_text(const Pieces&... pieces) {
  std::string out;
  const auto append = [&out](const auto& piece) {
    using Piece = std::remove_cvref_t<decltype(piece)>;
    if constexpr (detail::TextLike<Piece>) {
      out += std::string_view(piece);
    } else {
      out += render(piece);
    }
  };
  (append(pieces), ...);
  return out;
}

namespace detail {

template <class...>
inline constexpr bool always_false = false;

// Where a check sits, and whether its failure stops the test.
struct CheckSite {
  SourceLocation at;
  bool fatal;
};

// Fatal: raises the failure. Non-fatal: writes the notice and records the failure.
void report_check_failure(const CheckSite& site, std::string message);

// ": MESSAGE", or nothing without one.
template <class... Message>
std::string message_suffix(const Message&... message) {
  static_assert(sizeof...(Message) <= 1, "an assertion takes at most one message after its operands");
  static_assert((TextLike<Message> && ...),
                "the message after an assertion's operands must be text "
                "(a string literal, std::string or std::string_view)");
  std::string out;
  ((out = ": " + std::string(std::string_view(message))), ...);
  return out;
}

template <class Condition, class... Message>
void check_condition(const CheckSite& site, const char* as_written, const Condition& condition,
                     const Message&... message) {
  static_assert(std::is_constructible_v<bool, const Condition&>,
                "the condition of TESTRUN_ASSERT / TESTRUN_EXPECT must convert to bool");
  const std::string suffix = message_suffix(message...);
  if (static_cast<bool>(condition)) return;
  // With a message the message stands for the condition.
  report_check_failure(site, sizeof...(Message) == 0 ? std::string("assertion failed: ") + as_written
                                                     : suffix.substr(2));
}

enum class Relation : std::uint8_t { eq, ne, lt, le, gt, ge };

constexpr const char* relation_operator(Relation r) {
  switch (r) {
    case Relation::eq: return "==";
    case Relation::ne: return "!=";
    case Relation::lt: return "<";
    case Relation::le: return "<=";
    case Relation::gt: return ">";
    case Relation::ge: return ">=";
  }
  return "";
}

template <class T>
concept Integer = std::is_integral_v<T>;

// An integer widened without changing its value, so std::cmp_* take it.
template <Integer T>
constexpr auto widened(T value) {
  if constexpr (std::is_same_v<T, bool>) {
    return static_cast<int>(value);
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<long long>(value);
  } else {
    return static_cast<unsigned long long>(value);
  }
}

// A text operand's characters; nothing for a null pointer.
template <class T>
std::optional<std::basic_string_view<text_char_t<T>>> text_of(const T& value) {
  if constexpr (std::is_pointer_v<T>) {
    if (value == nullptr) return std::nullopt;
  }
  return std::basic_string_view<text_char_t<T>>(value);
}

// Two texts of one character type; a literal's closing NUL is no character of its text.
template <class L, class R>
concept SameText = AnyText<L> && AnyText<R> && std::is_same_v<text_char_t<L>, text_char_t<R>>;

// Each relation spelled out, so that only the operator asked for has to exist.
template <Relation R, class A, class B>
constexpr bool relation_holds(const A& a, const B& b) {
  if constexpr (R == Relation::eq) {
    return static_cast<bool>(a == b);
  } else if constexpr (R == Relation::ne) {
    return static_cast<bool>(a != b);
  } else if constexpr (R == Relation::lt) {
    return static_cast<bool>(a < b);
  } else if constexpr (R == Relation::le) {
    return static_cast<bool>(a <= b);
  } else if constexpr (R == Relation::gt) {
    return static_cast<bool>(a > b);
  } else {
    return static_cast<bool>(a >= b);
  }
}

template <Relation R, class L, class Rt>
consteval bool comparable() {
  if constexpr (R == Relation::eq) {
    return requires(const L& l, const Rt& r) { static_cast<bool>(l == r); };
  } else if constexpr (R == Relation::ne) {
    return requires(const L& l, const Rt& r) { static_cast<bool>(l != r); };
  } else if constexpr (R == Relation::lt) {
    return requires(const L& l, const Rt& r) { static_cast<bool>(l < r); };
  } else if constexpr (R == Relation::le) {
    return requires(const L& l, const Rt& r) { static_cast<bool>(l <= r); };
  } else if constexpr (R == Relation::gt) {
    return requires(const L& l, const Rt& r) { static_cast<bool>(l > r); };
  } else {
    return requires(const L& l, const Rt& r) { static_cast<bool>(l >= r); };
  }
}

template <Relation R, class L, class Rt>
bool compares(const L& left, const Rt& right) {
  if constexpr (Integer<L> && Integer<Rt>) {
    const auto l = widened(left);
    const auto r = widened(right);
    if constexpr (R == Relation::eq) {
      return std::cmp_equal(l, r);
    } else if constexpr (R == Relation::ne) {
      return std::cmp_not_equal(l, r);
    } else if constexpr (R == Relation::lt) {
      return std::cmp_less(l, r);
    } else if constexpr (R == Relation::le) {
      return std::cmp_less_equal(l, r);
    } else if constexpr (R == Relation::gt) {
      return std::cmp_greater(l, r);
    } else {
      return std::cmp_greater_equal(l, r);
    }
  } else if constexpr (SameText<L, Rt>) {
    return relation_holds<R>(text_of(left), text_of(right));
  } else if constexpr ((std::is_array_v<L> || std::is_array_v<Rt>) &&
                       (R == Relation::eq || R == Relation::ne)) {
    return std::ranges::equal(left, right) == (R == Relation::eq);
  } else {
    static_assert(comparable<R, L, Rt>(),
                  "the two operands of this comparison assertion cannot be compared with its operator");
    if constexpr (comparable<R, L, Rt>()) return relation_holds<R>(left, right);
    return false;
  }
}

template <Relation R, class L, class Rt, class... Message>
void check_compare(const CheckSite& site, const L& left, const Rt& right, const Message&... message) {
  const std::string suffix = message_suffix(message...);
  if (compares<R>(left, right)) return;
  report_check_failure(site, std::string("assertion `left ") + relation_operator(R) + " right` failed" +
                                 suffix + "\n  left: " + render(left) + "\n right: " + render(right));
}

template <Relation R, class... Operands>
  requires(sizeof...(Operands) < 2)
void check_compare(const CheckSite&, const Operands&...) {
  static_assert(always_false<Operands...>, "a comparison assertion takes two operands, then at most a message");
}

template <class L, class Rt, class Tolerance, class... Message>
void check_near(const CheckSite& site, const L& left, const Rt& right, const Tolerance& tolerance,
                const Message&... message) {
  static_assert(std::is_arithmetic_v<L> && std::is_arithmetic_v<Rt> && std::is_arithmetic_v<Tolerance>,
                "TESTRUN_ASSERT_NEAR / TESTRUN_EXPECT_NEAR compare numbers: left, right, tolerance");
  const std::string suffix = message_suffix(message...);
  const long double difference = std::fabs(static_cast<long double>(left) - static_cast<long double>(right));
  if (difference <= static_cast<long double>(tolerance)) return;
  report_check_failure(site, "assertion `|left - right| <= tolerance` failed" + suffix +
                                 "\n  left: " + render(left) + "\n right: " + render(right) +
                                 "\n  tolerance: " + render(tolerance));
}

template <class... Operands>
  requires(sizeof...(Operands) < 3)
void check_near(const CheckSite&, const Operands&...) {
  static_assert(always_false<Operands...>,
                "TESTRUN_ASSERT_NEAR takes left, right and a tolerance, then at most a message");
}

template <class Expected, class Expression, class... Message>
void check_throws(const CheckSite& site, const char* as_written, const char* expected_name,
                  const Expression& expression, const Message&... message) {
  const std::string suffix = message_suffix(message...);
  std::string thrown;
  try {
    expression();
    thrown = "nothing";
  } catch (const Expected&) {
    return;
  } catch (const Failure&) {
    throw;  // an assertion inside the expression failed; its notice is written
  } catch (...) {
    thrown = current_exception_text();
  }
  report_check_failure(site, std::string("assertion failed: `") + as_written + "` throws " +
                                 expected_name + suffix + "\n  thrown: " + thrown);
}

template <class Expression, class... Message>
void check_no_throw(const CheckSite& site, const char* as_written, const Expression& expression,
                    const Message&... message) {
  const std::string suffix = message_suffix(message...);
  std::string thrown;
  try {
    expression();
    return;
  } catch (const Failure&) {
    throw;
  } catch (...) {
    thrown = current_exception_text();
  }
  report_check_failure(site, std::string("assertion failed: `") + as_written + "` does not throw" +
                                 suffix + "\n  thrown: " + thrown);
}

template <class T>
struct TypeTag {};

// A check at its site; the assertion macros call one of its members with their operands.
struct Check {
  CheckSite site;

  template <class... Operands>
  void condition(const char* as_written, const Operands&... operands) const {
    check_condition(site, as_written, operands...);
  }
  template <class... Operands>
  void eq(const Operands&... operands) const {
    check_compare<Relation::eq>(site, operands...);
  }
  template <class... Operands>
  void ne(const Operands&... operands) const {
    check_compare<Relation::ne>(site, operands...);
  }
  template <class... Operands>
  void lt(const Operands&... operands) const {
    check_compare<Relation::lt>(site, operands...);
  }
  template <class... Operands>
  void le(const Operands&... operands) const {
    check_compare<Relation::le>(site, operands...);
  }
  template <class... Operands>
  void gt(const Operands&... operands) const {
    check_compare<Relation::gt>(site, operands...);
  }
  template <class... Operands>
  void ge(const Operands&... operands) const {
    check_compare<Relation::ge>(site, operands...);
  }
  // Not `near`: some platform headers define near and far as empty macros.
  template <class... Operands>
  void within(const Operands&... operands) const {
    check_near(site, operands...);
  }
  template <class Expected, class Expression, class... Message>
  void throws(TypeTag<Expected>, const char* as_written, const char* expected_name,
              const Expression& expression, const Message&... message) const {
    check_throws<Expected>(site, as_written, expected_name, expression, message...);
  }
  template <class Expression, class... Message>
  void no_throw(const char* as_written, const Expression& expression, const Message&... message) const {
    check_no_throw(site, as_written, expression, message...);
  }
};

}  // namespace detail
}  // namespace testrun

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
#define TESTRUN_DETAIL_CONDITION_(...) (#__VA_ARGS__, __VA_ARGS__)

// TESTRUN_ASSERT_EQ(left, right[, message]) and its kin show both values on failure.
#define TESTRUN_ASSERT_EQ TESTRUN_DETAIL_CHECK(true).eq
#define TESTRUN_ASSERT_NE TESTRUN_DETAIL_CHECK(true).ne
#define TESTRUN_ASSERT_LT TESTRUN_DETAIL_CHECK(true).lt
#define TESTRUN_ASSERT_LE TESTRUN_DETAIL_CHECK(true).le
#define TESTRUN_ASSERT_GT TESTRUN_DETAIL_CHECK(true).gt
#define TESTRUN_ASSERT_GE TESTRUN_DETAIL_CHECK(true).ge
#define TESTRUN_EXPECT_EQ TESTRUN_DETAIL_CHECK(false).eq
#define TESTRUN_EXPECT_NE TESTRUN_DETAIL_CHECK(false).ne
#define TESTRUN_EXPECT_LT TESTRUN_DETAIL_CHECK(false).lt
#define TESTRUN_EXPECT_LE TESTRUN_DETAIL_CHECK(false).le
#define TESTRUN_EXPECT_GT TESTRUN_DETAIL_CHECK(false).gt
#define TESTRUN_EXPECT_GE TESTRUN_DETAIL_CHECK(false).ge

// TESTRUN_ASSERT_NEAR(left, right, tolerance[, message]): |left - right| <= tolerance.
#define TESTRUN_ASSERT_NEAR TESTRUN_DETAIL_CHECK(true).within
#define TESTRUN_EXPECT_NEAR TESTRUN_DETAIL_CHECK(false).within

// TESTRUN_ASSERT_THROWS(expression, ExceptionType[, message]): evaluating the expression throws
// an ExceptionType (or a type derived from it).
#define TESTRUN_ASSERT_THROWS TESTRUN_DETAIL_CHECK(true).throws TESTRUN_DETAIL_THROWS_
#define TESTRUN_EXPECT_THROWS TESTRUN_DETAIL_CHECK(false).throws TESTRUN_DETAIL_THROWS_
#define TESTRUN_DETAIL_THROWS_(expression, type, ...)                                          \
  (::testrun::detail::TypeTag<type>{}, #expression, #type,                                    \
   [&] { static_cast<void>(expression); } __VA_OPT__(, ) __VA_ARGS__)

// TESTRUN_ASSERT_NO_THROW(expression[, message]): evaluating the expression throws nothing.
#define TESTRUN_ASSERT_NO_THROW TESTRUN_DETAIL_CHECK(true).no_throw TESTRUN_DETAIL_NO_THROW_
#define TESTRUN_EXPECT_NO_THROW TESTRUN_DETAIL_CHECK(false).no_throw TESTRUN_DETAIL_NO_THROW_
#define TESTRUN_DETAIL_NO_THROW_(expression, ...) \
  (#expression, [&] { static_cast<void>(expression); } __VA_OPT__(, ) __VA_ARGS__)

// TESTRUN_SCOPE("row ", i): until the end of the enclosing block, every failure on this thread
// ends with the line "  scope: row 3".
#define TESTRUN_SCOPE(...)                                                                      \
  const ::testrun::FailureContext TESTRUN_DETAIL_SCOPE_NAME(__LINE__) { ::testrun::scope_text(__VA_ARGS__) }
#define TESTRUN_DETAIL_SCOPE_NAME(line) TESTRUN_DETAIL_SCOPE_NAME_(line)
#define TESTRUN_DETAIL_SCOPE_NAME_(line) testrun_scope_##line
