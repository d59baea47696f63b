#pragma once

// What an assertion does at its site: it checks its operands and, when they fail, reports the
// text of the failure, fatally or not. The assertion macros (<testrun/assert.hpp>) call a Check.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "compare.hpp"
#include "decompose.hpp"
#include "failure.hpp"
#include "render.hpp"
#include "source_location.hpp"
#include "text.hpp"

namespace testrun {
namespace detail {

template <class...>
inline constexpr bool always_false = false;

// Where a check sits, and whether its failure stops the test.
struct CheckSite {
  SourceLocation at;
  bool fatal;
};

// Fatal: raises the failure. Non-fatal: writes the notice and records the failure.
void report_check_failure(const CheckSite& site, const TextBuilder& message);

template <class... Message>
constexpr void check_message() {
  static_assert(sizeof...(Message) <= 1, "an assertion takes at most one message after its operands");
  static_assert((TextLike<Message> && ...),
                "the message after an assertion's operands must be text "
                "(a string literal, std::string or std::string_view)");
}

// ": MESSAGE" appended, or nothing without one.
template <class Text>
void append_text(TextBuilder& out, const Text& text) {
  if constexpr (TextLike<Text>) {
    const auto view = text_view(text);
    out.append(view.data, view.size);
  }
}

template <class... Message>
void append_message(TextBuilder& out, const Message&... message) {
  ((out.append(": "), append_text(out, message)), ...);
}

// "assertion `A OP B` failed", A and B the first two of the `arguments` operands of a macro as
// written (the text of all its arguments); `left` and `right` stand for operands the text
// cannot be divided into.
TextBuilder comparison_head(const char* as_written, std::size_t arguments, Relation relation);
// "assertion `CONDITION` failed", the condition the first of `arguments` arguments as written.
TextBuilder condition_head(const char* as_written, std::size_t arguments);
// "assertion `|A - B| <= T` failed", as comparison_head divides the text.
TextBuilder near_head(const char* as_written, std::size_t arguments);

template <class L, class Rt, class... Message>
void report_values(const CheckSite& site, TextBuilder text, const L& left, const Rt& right,
                   const Message&... message) {
  append_message(text, message...);
  text.append("\n  left: ");
  render_to(text, left);
  text.append("\n right: ");
  render_to(text, right);
  report_check_failure(site, text);
}

template <Relation R, class L, class Rt, class... Message>
void check_compare(const CheckSite& site, const char* as_written, const L& left, const Rt& right,
                   const Message&... message) {
  check_message<Message...>();
  if (compares<R>(left, right)) return;
  report_values(site, comparison_head(as_written, 2 + sizeof...(Message), R), left, right, message...);
}

template <Relation R, class... Operands>
auto check_compare(const CheckSite&, const char*, const Operands&...) -> std::enable_if_t<(sizeof...(Operands) < 2)> {
  static_assert(always_false<Operands...>, "a comparison assertion takes two operands, then at most a message");
}

template <class Condition, class... Message>
void check_value(const CheckSite& site, const char* as_written, const Condition& condition,
                 const Message&... message) {
  static_assert(std::is_constructible_v<bool, const Condition&>,
                "the condition of TESTRUN_ASSERT / TESTRUN_EXPECT must convert to bool");
  if (static_cast<bool>(condition)) return;
  // With a message the message stands for the condition.
  TextBuilder text;
  if constexpr (sizeof...(Message) == 0) {
    text.append("assertion failed: ");
    text.append(as_written);
  } else {
    (append_text(text, message), ...);
  }
  report_check_failure(site, text);
}

template <class Condition, class... Message>
void check_condition(const CheckSite& site, const char* as_written, const Condition& condition,
                     const Message&... message) {
  check_message<Message...>();
  check_value(site, as_written, condition, message...);
}

template <class L, class... Message>
void check_condition(const CheckSite& site, const char* as_written, const Operand<L>& condition,
                     const Message&... message) {
  check_message<Message...>();
  check_value(site, as_written, condition.value, message...);
}

template <Relation R, class L, class Rt, class... Message>
void check_condition(const CheckSite& site, const char* as_written, const Comparison<R, L, Rt>& condition,
                     const Message&... message) {
  check_message<Message...>();
  if (compares<R>(condition.left, condition.right)) return;
  report_values(site, condition_head(as_written, 1 + sizeof...(Message)), condition.left, condition.right,
                message...);
}

template <class L, class Rt, class Tolerance, class... Message>
void check_near(const CheckSite& site, const char* as_written, const L& left, const Rt& right, const Tolerance& tolerance,
                const Message&... message) {
  static_assert(std::is_arithmetic_v<L> && std::is_arithmetic_v<Rt> && std::is_arithmetic_v<Tolerance>,
                "TESTRUN_ASSERT_NEAR / TESTRUN_EXPECT_NEAR compare numbers: left, right, tolerance");
  check_message<Message...>();
  const long double difference = static_cast<long double>(left) - static_cast<long double>(right);
  // A NaN on either side compares false, as it does through fabs.
  if ((difference < 0 ? -difference : difference) <= static_cast<long double>(tolerance)) return;
  TextBuilder text = near_head(as_written, 3 + sizeof...(Message));
  append_message(text, message...);
  text.append("\n  left: ");
  render_to(text, left);
  text.append("\n right: ");
  render_to(text, right);
  text.append("\n  tolerance: ");
  render_to(text, tolerance);
  report_check_failure(site, text);
}

template <class... Operands>
auto check_near(const CheckSite&, const char*, const Operands&...) -> std::enable_if_t<(sizeof...(Operands) < 3)> {
  static_assert(always_false<Operands...>,
                "TESTRUN_ASSERT_NEAR takes left, right and a tolerance, then at most a message");
}

template <class Expected, class Expression, class... Message>
void check_throws(const CheckSite& site, const char* as_written, const char* expected_name,
                  const Expression& expression, const Message&... message) {
  check_message<Message...>();
  TextBuilder thrown;
  try {
    expression();
    thrown.append("nothing");
  } catch (const Expected&) {
    return;
  } catch (const Failure&) {
    throw;  // an assertion inside the expression failed; its notice is written
  } catch (...) {
    append_current_exception(thrown);
  }
  TextBuilder text("assertion failed: `");
  text.append(as_written);
  text.append("` throws ");
  text.append(expected_name);
  append_message(text, message...);
  text.append("\n  thrown: ");
  text.append(thrown);
  report_check_failure(site, text);
}

// Inside a handler: what the exception being handled says (what() of a std::exception, a thrown
// std::string or C string) into `said`, false when it says nothing; `thrown` gets its type and
// that text, as a check's failure shows them.
bool describe_current_exception(TextBuilder& said, TextBuilder& thrown);

template <class Expected, class Expression, class... Message>
void check_throws_with(const CheckSite& site, const char* as_written, const Expression& expression,
                       const Expected& expected, const Message&... message) {
  static_assert(TextLike<Expected>,
                "TESTRUN_ASSERT_THROWS_WITH(expression, text): the text the exception must say is text "
                "(a string literal, std::string or std::string_view)");
  check_message<Message...>();
  const auto expected_text = text_view(expected);
  TextBuilder thrown;
  try {
    expression();
    thrown.append("nothing");
  } catch (const Failure&) {
    throw;
  } catch (...) {
    TextBuilder said;
    if (describe_current_exception(said, thrown) && said == TextBuilder(expected_text.data, expected_text.size)) return;
  }
  TextBuilder text("assertion failed: `");
  text.append(as_written);
  text.append("` throws with ");
  append_quoted(text, expected_text.data, expected_text.size);
  append_message(text, message...);
  text.append("\n  thrown: ");
  text.append(thrown);
  report_check_failure(site, text);
}

template <class Expression, class... Message>
void check_no_throw(const CheckSite& site, const char* as_written, std::size_t as_written_size,
                    const Expression& expression, const Message&... message) {
  check_message<Message...>();
  TextBuilder thrown;
  try {
    expression();
    return;
  } catch (const Failure&) {
    throw;
  } catch (...) {
    append_current_exception(thrown);
  }
  TextBuilder text("assertion failed: `");
  text.append(as_written, as_written_size);
  text.append("` does not throw");
  append_message(text, message...);
  text.append("\n  thrown: ");
  text.append(thrown);
  report_check_failure(site, text);
}

// The length of a macro's first argument in the text of all its arguments: up to the first
// comma outside parentheses and literals, where the preprocessor divided them.
constexpr std::size_t first_argument_length(const char* text) {
  int depth = 0;
  char quote = 0;
  std::size_t word = 0;  // where the current run of letters and digits began
  std::size_t i = 0;
  for (; text[i] != '\0'; ++i) {
    const char c = text[i];
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (quote != 0) {
      if (c == '\\' && text[i + 1] != '\0') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || (c == '\'' && !(i > word && text[word] >= '0' && text[word] <= '9'))) {
      quote = c;  // a quote inside a number, 1'000, separates its digits
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      break;
    }
    if (!alnum && !(c == '\'' && quote == 0)) word = i + 1;
  }
  return i;
}

template <class T>
struct TypeTag {};

// Closes the arguments of a macro whose last ones are optional, so that no trailing comma is
// left when they are missing.
struct ArgumentsEnd {};

// A check at its site; the assertion macros call one of its members with their operands.
struct Check {
  CheckSite site;

  template <class... Operands>
  void condition(const char* as_written, const Operands&... operands) const {
    check_condition(site, as_written, operands...);
  }
  template <class... Operands>
  void eq(const char* as_written, const Operands&... operands) const {
    check_compare<Relation::eq>(site, as_written, operands...);
  }
  template <class... Operands>
  void ne(const char* as_written, const Operands&... operands) const {
    check_compare<Relation::ne>(site, as_written, operands...);
  }
  template <class... Operands>
  void lt(const char* as_written, const Operands&... operands) const {
    check_compare<Relation::lt>(site, as_written, operands...);
  }
  template <class... Operands>
  void le(const char* as_written, const Operands&... operands) const {
    check_compare<Relation::le>(site, as_written, operands...);
  }
  template <class... Operands>
  void gt(const char* as_written, const Operands&... operands) const {
    check_compare<Relation::gt>(site, as_written, operands...);
  }
  template <class... Operands>
  void ge(const char* as_written, const Operands&... operands) const {
    check_compare<Relation::ge>(site, as_written, operands...);
  }
  // Not `near`: some platform headers define near and far as empty macros.
  template <class... Operands>
  void within(const char* as_written, const Operands&... operands) const {
    check_near(site, as_written, operands...);
  }
  template <class Expression, class Expected>
  void throws(const char* as_written, const Expression& expression, TypeTag<Expected>,
              const char* expected_name, ArgumentsEnd) const {
    check_throws<Expected>(site, as_written, expected_name, expression);
  }
  template <class Expression, class Expected, class Message>
  void throws(const char* as_written, const Expression& expression, TypeTag<Expected>,
              const char* expected_name, const Message& message, ArgumentsEnd) const {
    check_throws<Expected>(site, as_written, expected_name, expression, message);
  }
  template <class Expression, class Expected, class... Messages>
  void throws(const char*, const Expression&, TypeTag<Expected>, const char*, const Messages&...) const {
    check_message<Messages...>();
  }
  template <class Expression, class... Operands>
  void throws_with(const char* as_written, const Expression& expression, const Operands&... operands) const {
    static_assert(sizeof...(Operands) >= 1,
                  "TESTRUN_ASSERT_THROWS_WITH takes an expression and the text its exception says, then at most "
                  "a message");
    if constexpr (sizeof...(Operands) >= 1) check_throws_with(site, as_written, expression, operands...);
  }
  template <class Expression>
  void no_throw(const char* as_written, const Expression& expression, ArgumentsEnd) const {
    check_no_throw(site, as_written, first_argument_length(as_written), expression);
  }
  template <class Expression, class Message>
  void no_throw(const char* as_written, const Expression& expression, const Message& message, ArgumentsEnd) const {
    check_no_throw(site, as_written, first_argument_length(as_written), expression, message);
  }
  template <class Expression, class... Messages>
  void no_throw(const char*, const Expression&, const Messages&...) const {
    check_message<Messages...>();
  }
};

}  // namespace detail
}  // namespace testrun
