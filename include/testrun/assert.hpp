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

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "failure.hpp"
#include "render.hpp"
#include "source_location.hpp"
#include "text.hpp"

namespace testrun {

namespace detail {
// Text pieces appended as they are, other values rendered.
template <class... Pieces>
TextBuilder scope_builder(const Pieces&... pieces) {
  TextBuilder out;
  const auto append = [&out](const auto& piece) {
    using Piece = remove_cvref_t<decltype(piece)>;
    if constexpr (TextLike<Piece>) {
      const auto text = text_view(piece);
      out.append(text.data, text.size);
    } else {
      render_to(out, piece);
    }
  };
  (append(pieces), ...);
  return out;
}
}  // namespace detail

// The pieces joined, text as it is and other values rendered: scope("row ", 3) is "row 3".
template <class... Pieces, class String = std::string>
String scope_text(const Pieces&... pieces) {
  return detail::scope_builder(pieces...).template to<String>();
}

// While it lives, the checks made on this thread report their failures at `caller` instead of
// where they stand, which a line "  checked at: FILE:LINE:COLUMN" names; a helper that checks
// for its caller takes its caller's location as a defaulted argument and makes one:
//
//   void expect_point(Point p, int x, testrun::SourceLocation caller = testrun::SourceLocation::current()) {
//     TESTRUN_REPORT_AT(caller);
//     TESTRUN_EXPECT_EQ(p.x, x);
//   }
//
// Nested, the outermost one wins: a helper called by a helper reports at the test's line.
class ReportAt {
 public:
  explicit ReportAt(SourceLocation caller) noexcept;
  ~ReportAt();
  ReportAt(const ReportAt&) = delete;
  ReportAt& operator=(const ReportAt&) = delete;

  // Where the calling thread's checks report now; null outside every ReportAt.
  static const SourceLocation* current() noexcept;

 private:
  SourceLocation reported_;
  const ReportAt* outer_;
};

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
inline constexpr bool Integer = std::is_integral_v<T>;

// Two integers by value, whatever their signedness.
template <class A, class B>
constexpr int compare_integers(A a, B b) {
  if constexpr (std::is_signed_v<A> == std::is_signed_v<B>) {
    return a < b ? -1 : (b < a ? 1 : 0);
  } else if constexpr (std::is_signed_v<A>) {
    if (a < 0) return -1;
    return compare_integers(static_cast<std::make_unsigned_t<A>>(a), b);
  } else {
    return -compare_integers(b, a);
  }
}

// An integer widened without changing its value.
template <class T>
constexpr auto widened(T value) {
  if constexpr (std::is_same_v<T, bool>) {
    return static_cast<int>(value);
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<long long>(value);
  } else {
    return static_cast<unsigned long long>(value);
  }
}

// Two texts of one character type, as std::basic_string_view compares them: less than zero,
// zero or more than zero.
int compare_text(TextView<char> a, TextView<char> b) noexcept;
int compare_text(TextView<wchar_t> a, TextView<wchar_t> b) noexcept;
int compare_text(TextView<char16_t> a, TextView<char16_t> b) noexcept;
int compare_text(TextView<char32_t> a, TextView<char32_t> b) noexcept;
#if defined(__cpp_char8_t)
int compare_text(TextView<char8_t> a, TextView<char8_t> b) noexcept;
#endif

// Two texts of one character type; a literal's closing NUL is no character of its text.
template <class L, class R>
inline constexpr bool SameText = AnyText<L> && AnyText<R> && std::is_same_v<text_char_t<L>, text_char_t<R>>;

// A null text pointer is less than every text and equal to another null one.
template <class L, class R>
int compare_texts(const L& left, const R& right) {
  const auto l = text_view(left);
  const auto r = text_view(right);
  if (l.data == nullptr || r.data == nullptr) return (l.data != nullptr) - (r.data != nullptr);
  return compare_text(l, r);
}

template <Relation R>
constexpr bool holds(int order) {
  if constexpr (R == Relation::eq) {
    return order == 0;
  } else if constexpr (R == Relation::ne) {
    return order != 0;
  } else if constexpr (R == Relation::lt) {
    return order < 0;
  } else if constexpr (R == Relation::le) {
    return order <= 0;
  } else if constexpr (R == Relation::gt) {
    return order > 0;
  } else {
    return order >= 0;
  }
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

template <Relation R, class L, class Rt, class = void>
inline constexpr bool comparable = false;
template <class L, class Rt>
inline constexpr bool comparable<Relation::eq, L, Rt,
                                 std::void_t<decltype(static_cast<bool>(std::declval<const L&>() == std::declval<const Rt&>()))>> = true;
template <class L, class Rt>
inline constexpr bool comparable<Relation::ne, L, Rt,
                                 std::void_t<decltype(static_cast<bool>(std::declval<const L&>() != std::declval<const Rt&>()))>> = true;
template <class L, class Rt>
inline constexpr bool comparable<Relation::lt, L, Rt,
                                 std::void_t<decltype(static_cast<bool>(std::declval<const L&>() < std::declval<const Rt&>()))>> = true;
template <class L, class Rt>
inline constexpr bool comparable<Relation::le, L, Rt,
                                 std::void_t<decltype(static_cast<bool>(std::declval<const L&>() <= std::declval<const Rt&>()))>> = true;
template <class L, class Rt>
inline constexpr bool comparable<Relation::gt, L, Rt,
                                 std::void_t<decltype(static_cast<bool>(std::declval<const L&>() > std::declval<const Rt&>()))>> = true;
template <class L, class Rt>
inline constexpr bool comparable<Relation::ge, L, Rt,
                                 std::void_t<decltype(static_cast<bool>(std::declval<const L&>() >= std::declval<const Rt&>()))>> = true;

// Element by element, and of one length.
template <class L, class Rt>
bool equal_elements(const L& left, const Rt& right) {
  auto l = range_begin(left);
  auto r = range_begin(right);
  const auto l_end = range_end(left);
  const auto r_end = range_end(right);
  for (; l != l_end && r != r_end; ++l, ++r) {
    if (!static_cast<bool>(*l == *r)) return false;
  }
  return l == l_end && r == r_end;
}

// An integer beside a pointer stands where C++ allows one, as a null pointer constant (NULL, 0):
// equal exactly when it is zero and the pointer is null.
template <class T>
inline constexpr bool NullConstantLike = Integer<T> && !std::is_same_v<T, bool>;
template <class T>
inline constexpr bool PointerLike = std::is_pointer_v<T> || std::is_member_pointer_v<T> || std::is_null_pointer_v<T>;
template <class L, class Rt>
inline constexpr bool NullBesidePointer = (NullConstantLike<L> && PointerLike<Rt>) || (PointerLike<L> && NullConstantLike<Rt>);

template <class L, class Rt>
bool null_beside_pointer(const L& left, const Rt& right) {
  if constexpr (NullConstantLike<L>) {
    return left == 0 && right == nullptr;
  } else {
    return right == 0 && left == nullptr;
  }
}

template <Relation R, class L, class Rt>
bool compares(const L& left, const Rt& right) {
  if constexpr (Integer<L> && Integer<Rt>) {
    return holds<R>(compare_integers(widened(left), widened(right)));
  } else if constexpr (NullBesidePointer<L, Rt> && (R == Relation::eq || R == Relation::ne)) {
    return null_beside_pointer(left, right) == (R == Relation::eq);
  } else if constexpr (SameText<L, Rt>) {
    return holds<R>(compare_texts(left, right));
  } else if constexpr ((std::is_array_v<L> || std::is_array_v<Rt>) &&
                       (R == Relation::eq || R == Relation::ne)) {
    return equal_elements(left, right) == (R == Relation::eq);
  } else {
    static_assert(comparable<R, L, Rt>,
                  "the two operands of this comparison assertion cannot be compared with its operator");
    if constexpr (comparable<R, L, Rt>) return relation_holds<R>(left, right);
    return false;
  }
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

// A condition taken apart at its comparison: `Decomposer{} <=> a == b` groups as
// `(Decomposer{} <=> a) == b`, since <=> binds tighter than the six comparisons and less tightly
// than the arithmetic and shift operators. A condition whose top operator is none of the six
// reaches the check as an Operand (a plain value), or as the bool that && || and ?: make of
// it. Before C++20 Clang takes `<=`, which binds as tight as `<` and groups the same way; GCC
// warns of that form, so there a C++17 condition is not taken apart.
struct Decomposer {};

template <class L>
struct Operand {
  const L& value;
  explicit operator bool() const { return static_cast<bool>(value); }
};

template <Relation R, class L, class Rt>
struct Comparison {
  const L& left;
  const Rt& right;
  explicit operator bool() const { return compares<R>(left, right); }
};

#if defined(__cpp_impl_three_way_comparison) && __cpp_impl_three_way_comparison >= 201907L
template <class L>
Operand<L> operator<=>(Decomposer, const L& value) {
  return {value};
}
// `a <=> b == 0` as written means `(a <=> b) == 0`.
template <class L, class Rt>
auto operator<=>(const Operand<L>& left, const Rt& right) -> decltype(left.value <=> right) {
  return left.value <=> right;
}
#define TESTRUN_DETAIL_DECOMPOSED_(...) ::testrun::detail::Decomposer{} <=> __VA_ARGS__
#elif defined(__clang__)
template <class L>
Operand<L> operator<=(Decomposer, const L& value) {
  return {value};
}
#define TESTRUN_DETAIL_DECOMPOSED_(...) ::testrun::detail::Decomposer{} <= __VA_ARGS__
#else
#define TESTRUN_DETAIL_DECOMPOSED_(...) __VA_ARGS__
#endif

template <class L, class Rt>
Comparison<Relation::eq, L, Rt> operator==(const Operand<L>& left, const Rt& right) {
  return {left.value, right};
}
template <class L, class Rt>
Comparison<Relation::ne, L, Rt> operator!=(const Operand<L>& left, const Rt& right) {
  return {left.value, right};
}
template <class L, class Rt>
Comparison<Relation::lt, L, Rt> operator<(const Operand<L>& left, const Rt& right) {
  return {left.value, right};
}
template <class L, class Rt>
Comparison<Relation::le, L, Rt> operator<=(const Operand<L>& left, const Rt& right) {
  return {left.value, right};
}
template <class L, class Rt>
Comparison<Relation::gt, L, Rt> operator>(const Operand<L>& left, const Rt& right) {
  return {left.value, right};
}
template <class L, class Rt>
Comparison<Relation::ge, L, Rt> operator>=(const Operand<L>& left, const Rt& right) {
  return {left.value, right};
}

// The bitwise operators bind less tightly than the comparisons: `a & b` and `a == b | c` come
// here, and go on as the plain values they are.
template <class L, class Rt>
auto operator&(const Operand<L>& left, const Rt& right) -> decltype(left.value & right) {
  return left.value & right;
}
template <class L, class Rt>
auto operator|(const Operand<L>& left, const Rt& right) -> decltype(left.value | right) {
  return left.value | right;
}
template <class L, class Rt>
auto operator^(const Operand<L>& left, const Rt& right) -> decltype(left.value ^ right) {
  return left.value ^ right;
}
template <Relation R, class L, class Rt, class Other>
auto operator&(const Comparison<R, L, Rt>& left, const Other& right) -> decltype(true & right) {
  return static_cast<bool>(left) & right;
}
template <Relation R, class L, class Rt, class Other>
auto operator|(const Comparison<R, L, Rt>& left, const Other& right) -> decltype(true | right) {
  return static_cast<bool>(left) | right;
}
template <Relation R, class L, class Rt, class Other>
auto operator^(const Comparison<R, L, Rt>& left, const Other& right) -> decltype(true ^ right) {
  return static_cast<bool>(left) ^ right;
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

// TESTRUN_REPORT_AT(caller): the checks below, to the end of the block, report at `caller` (see
// testrun::ReportAt).
#define TESTRUN_REPORT_AT(caller) \
  const ::testrun::ReportAt TESTRUN_DETAIL_CAT_LINE_(testrun_report_at_, __LINE__) { caller }
#define TESTRUN_DETAIL_CAT_LINE_(name, line) TESTRUN_DETAIL_CAT_LINE__(name, line)
#define TESTRUN_DETAIL_CAT_LINE__(name, line) name##line

// TESTRUN_ASSERT_NO_THROW(expression[, message]): evaluating the expression throws nothing.
#define TESTRUN_ASSERT_NO_THROW TESTRUN_DETAIL_CHECK(true).no_throw TESTRUN_DETAIL_NO_THROW_
#define TESTRUN_EXPECT_NO_THROW TESTRUN_DETAIL_CHECK(false).no_throw TESTRUN_DETAIL_NO_THROW_
// The expression as written is the text of all the arguments up to the message, if any.
#define TESTRUN_DETAIL_NO_THROW_(...)                                                         \
  (#__VA_ARGS__, [&] { static_cast<void>(TESTRUN_DETAIL_NO_THROW_EXPRESSION_(__VA_ARGS__, )); }, \
   TESTRUN_DETAIL_NO_THROW_MESSAGE_(__VA_ARGS__, ) ::testrun::detail::ArgumentsEnd{})
#define TESTRUN_DETAIL_NO_THROW_EXPRESSION_(expression, ...) expression
#define TESTRUN_DETAIL_NO_THROW_MESSAGE_(expression, ...) __VA_ARGS__

// TESTRUN_SCOPE("row ", i): until the end of the enclosing block, every failure on this thread
// ends with the line "  scope: row 3".
#define TESTRUN_SCOPE(...)                                                                      \
  const ::testrun::FailureContext TESTRUN_DETAIL_SCOPE_NAME(__LINE__) { ::testrun::detail::scope_builder(__VA_ARGS__) }
#define TESTRUN_DETAIL_SCOPE_NAME(line) TESTRUN_DETAIL_SCOPE_NAME_(line)
#define TESTRUN_DETAIL_SCOPE_NAME_(line) testrun_scope_##line
