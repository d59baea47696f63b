#pragma once

// How a comparison assertion compares its two operands: integers by value whatever their
// signedness, texts of one character type by their characters, arrays element by element, an
// integer beside a pointer as a null pointer constant, everything else by its own operator.

#include <cstdint>
#include <type_traits>
#include <utility>

#include "render.hpp"
#include "text.hpp"

namespace testrun {
namespace detail {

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

}  // namespace detail
}  // namespace testrun
