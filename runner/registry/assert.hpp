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
// texts (std::string, string_view, char pointers) compare by their characters.
// A non-fatal check on a thread that runs no test (a std::thread the test started, say) acts
// fatally; on a thread started through start_thread it fails the test at its end.

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <exception>
#include <memory>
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
// one around each test and fails the test at its end when it holds any. Threads the test
// starts through start_thread record into it too, until the summary is taken.
class FailedChecks {
 public:
  FailedChecks() noexcept;  // becomes the calling thread's record
  ~FailedChecks();
  FailedChecks(const FailedChecks&) = delete;
  FailedChecks& operator=(const FailedChecks&) = delete;

  // The messages of the failed checks, one after the other; nothing when none failed. Later
  // checks of other threads find no record.
  std::optional<std::string> summary() const;

  // Adds to the calling thread's record; false when the thread has none.
  static bool record(std::string message);

  struct Shared;
  // The calling thread's record made reachable from other threads; null when it has none.
  static std::shared_ptr<Shared> share_current();
  // Makes a shared record the calling thread's while it lives.
  class Joined {
   public:
    explicit Joined(std::shared_ptr<Shared> shared) noexcept;
    ~Joined();
    Joined(const Joined&) = delete;
    Joined& operator=(const Joined&) = delete;

   private:
    std::shared_ptr<Shared> shared_;
    Shared* outer_;
  };

 private:
  std::vector<std::string> messages_;  // until shared
  std::shared_ptr<Shared> shared_;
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
std::optional<std::string_view> text_of(const T& value) {
  if constexpr (std::is_pointer_v<T>) {
    if (value == nullptr) return std::nullopt;
  }
  return std::string_view(value);
}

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
  } else if constexpr (TextLike<L> && TextLike<Rt>) {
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

}  // namespace detail
}  // namespace testrun

// The check's location: the first letter of the macro, from the length of its invocation as
// written (arguments separated by single blanks).
#define TESTRUN_DETAIL_SITE(fatal, invocation_length)                                           \
  ::testrun::detail::CheckSite {                                                               \
    ::testrun::detail::macro_start(::testrun::SourceLocation::current(), invocation_length), fatal \
  }

// TESTRUN_ASSERT(condition) fails with "assertion failed: CONDITION"; with a message after the
// condition, with the message.
#define TESTRUN_ASSERT(...) TESTRUN_DETAIL_ASSERT_(true, "TESTRUN_ASSERT", #__VA_ARGS__, __VA_ARGS__)
#define TESTRUN_EXPECT(...) TESTRUN_DETAIL_ASSERT_(false, "TESTRUN_EXPECT", #__VA_ARGS__, __VA_ARGS__)
#define TESTRUN_DETAIL_ASSERT_(fatal, spelling, as_written, ...)                                 \
  ::testrun::detail::check_condition(                                                          \
      TESTRUN_DETAIL_SITE(fatal, sizeof(spelling "(" as_written) - 1),                         \
      as_written, __VA_ARGS__)

#define TESTRUN_DETAIL_COMPARE(relation, fatal, spelling, as_written, ...)                      \
  ::testrun::detail::check_compare<::testrun::detail::Relation::relation>(                     \
      TESTRUN_DETAIL_SITE(fatal, sizeof(spelling "(" as_written) - 1), __VA_ARGS__)

// TESTRUN_ASSERT_EQ(left, right[, message]) and its kin show both values on failure.
#define TESTRUN_ASSERT_EQ(...) TESTRUN_DETAIL_COMPARE(eq, true, "TESTRUN_ASSERT_EQ", #__VA_ARGS__, __VA_ARGS__)
#define TESTRUN_ASSERT_NE(...) TESTRUN_DETAIL_COMPARE(ne, true, "TESTRUN_ASSERT_NE", #__VA_ARGS__, __VA_ARGS__)
#define TESTRUN_ASSERT_LT(...) TESTRUN_DETAIL_COMPARE(lt, true, "TESTRUN_ASSERT_LT", #__VA_ARGS__, __VA_ARGS__)
#define TESTRUN_ASSERT_LE(...) TESTRUN_DETAIL_COMPARE(le, true, "TESTRUN_ASSERT_LE", #__VA_ARGS__, __VA_ARGS__)
#define TESTRUN_ASSERT_GT(...) TESTRUN_DETAIL_COMPARE(gt, true, "TESTRUN_ASSERT_GT", #__VA_ARGS__, __VA_ARGS__)
#define TESTRUN_ASSERT_GE(...) TESTRUN_DETAIL_COMPARE(ge, true, "TESTRUN_ASSERT_GE", #__VA_ARGS__, __VA_ARGS__)
#define TESTRUN_EXPECT_EQ(...) TESTRUN_DETAIL_COMPARE(eq, false, "TESTRUN_EXPECT_EQ", #__VA_ARGS__, __VA_ARGS__)
#define TESTRUN_EXPECT_NE(...) TESTRUN_DETAIL_COMPARE(ne, false, "TESTRUN_EXPECT_NE", #__VA_ARGS__, __VA_ARGS__)
#define TESTRUN_EXPECT_LT(...) TESTRUN_DETAIL_COMPARE(lt, false, "TESTRUN_EXPECT_LT", #__VA_ARGS__, __VA_ARGS__)
#define TESTRUN_EXPECT_LE(...) TESTRUN_DETAIL_COMPARE(le, false, "TESTRUN_EXPECT_LE", #__VA_ARGS__, __VA_ARGS__)
#define TESTRUN_EXPECT_GT(...) TESTRUN_DETAIL_COMPARE(gt, false, "TESTRUN_EXPECT_GT", #__VA_ARGS__, __VA_ARGS__)
#define TESTRUN_EXPECT_GE(...) TESTRUN_DETAIL_COMPARE(ge, false, "TESTRUN_EXPECT_GE", #__VA_ARGS__, __VA_ARGS__)

// TESTRUN_ASSERT_NEAR(left, right, tolerance[, message]): |left - right| <= tolerance.
#define TESTRUN_ASSERT_NEAR(...)                                                                \
  ::testrun::detail::check_near(TESTRUN_DETAIL_SITE(true, sizeof("TESTRUN_ASSERT_NEAR(" #__VA_ARGS__) - 1), \
                                __VA_ARGS__)
#define TESTRUN_EXPECT_NEAR(...)                                                                \
  ::testrun::detail::check_near(TESTRUN_DETAIL_SITE(false, sizeof("TESTRUN_EXPECT_NEAR(" #__VA_ARGS__) - 1), \
                                __VA_ARGS__)

// TESTRUN_ASSERT_THROWS(expression, ExceptionType[, message]): evaluating the expression throws
// an ExceptionType (or a type derived from it).
#define TESTRUN_ASSERT_THROWS(expression, ...)                                                  \
  TESTRUN_DETAIL_THROWS(true, sizeof("TESTRUN_ASSERT_THROWS(" #expression ", " #__VA_ARGS__) - 1, \
                        #expression, expression, __VA_ARGS__)
#define TESTRUN_EXPECT_THROWS(expression, ...)                                                  \
  TESTRUN_DETAIL_THROWS(false, sizeof("TESTRUN_EXPECT_THROWS(" #expression ", " #__VA_ARGS__) - 1, \
                        #expression, expression, __VA_ARGS__)
#define TESTRUN_DETAIL_THROWS(fatal, invocation_length, as_written, expression, type, ...)      \
  ::testrun::detail::check_throws<type>(TESTRUN_DETAIL_SITE(fatal, invocation_length), as_written, #type, \
                                        [&] { static_cast<void>(expression); } __VA_OPT__(, ) __VA_ARGS__)

// TESTRUN_ASSERT_NO_THROW(expression[, message]): evaluating the expression throws nothing.
#define TESTRUN_ASSERT_NO_THROW(expression, ...)                                                \
  ::testrun::detail::check_no_throw(                                                            \
      TESTRUN_DETAIL_SITE(true, sizeof("TESTRUN_ASSERT_NO_THROW(" #expression __VA_OPT__(", " #__VA_ARGS__)) - 1), \
      #expression, [&] { static_cast<void>(expression); } __VA_OPT__(, ) __VA_ARGS__)
#define TESTRUN_EXPECT_NO_THROW(expression, ...)                                                \
  ::testrun::detail::check_no_throw(                                                            \
      TESTRUN_DETAIL_SITE(false, sizeof("TESTRUN_EXPECT_NO_THROW(" #expression __VA_OPT__(", " #__VA_ARGS__)) - 1), \
      #expression, [&] { static_cast<void>(expression); } __VA_OPT__(, ) __VA_ARGS__)

// TESTRUN_SCOPE("row ", i): until the end of the enclosing block, every failure on this thread
// ends with the line "  scope: row 3".
#define TESTRUN_SCOPE(...)                                                                      \
  const ::testrun::FailureContext TESTRUN_DETAIL_SCOPE_NAME(__LINE__) { ::testrun::scope_text(__VA_ARGS__) }
#define TESTRUN_DETAIL_SCOPE_NAME(line) TESTRUN_DETAIL_SCOPE_NAME_(line)
#define TESTRUN_DETAIL_SCOPE_NAME_(line) testrun_scope_##line
