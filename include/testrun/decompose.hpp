#pragma once

// TESTRUN_ASSERT(a == b) taken apart at its comparison, so that its failure shows both values.

#include "compare.hpp"

namespace testrun {
namespace detail {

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

}  // namespace detail
}  // namespace testrun
