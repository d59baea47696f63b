#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "runner/notice/failure.hpp"
#include "runner/notice/source_location.hpp"

namespace testrun {

// Text in double quotes, with a backslash before a quote or backslash and control characters
// written as escapes (\n, \t, \r, \0, else \u{XX}).
std::string quoted_text(std::string_view text);

// How a value is shown in an equality failure.
template <class T>
std::string debug_repr(const T& value);

namespace detail {

template <class T>
concept TextLike = std::convertible_to<const T&, std::string_view>;

template <class T>
concept Sequence = requires(const T& t) {
  t.begin();
  t.end();
} && !TextLike<T>;

}  // namespace detail

template <class T>
std::string debug_repr(const T& value) {
  if constexpr (detail::TextLike<T>) {
    return quoted_text(std::string_view(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(value);
  } else if constexpr (detail::Sequence<T>) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ", ";
      first = false;
      out += debug_repr(item);
    }
    return out + "]";
  } else {
    static_assert(sizeof(T) == 0, "no debug_repr for this type");
  }
}

namespace detail {

[[noreturn]] void fail_equality(const std::string& left, const std::string& right, SourceLocation at);

template <class L, class R>
void assert_equal(const L& left, const R& right, SourceLocation at) {
  if (!(left == right)) fail_equality(debug_repr(left), debug_repr(right), at);
}

}  // namespace detail
}  // namespace testrun

// Fails the running test with "assertion failed: CONDITION" unless the condition holds.
#define TESTRUN_ASSERT(...)                                                                  \
  do {                                                                                       \
    if (!(__VA_ARGS__)) {                                                                    \
      ::testrun::raise_failure("assertion failed: " #__VA_ARGS__,                            \
                               ::testrun::detail::macro_start(                               \
                                   ::testrun::SourceLocation::current(),                     \
                                   sizeof("TESTRUN_ASSERT(" #__VA_ARGS__) - 1));             \
    }                                                                                        \
  } while (false)

// Fails the running test with the left and right values shown unless they compare equal.
#define TESTRUN_ASSERT_EQ(left, right)                                                        \
  ::testrun::detail::assert_equal(                                                            \
      (left), (right),                                                                        \
      ::testrun::detail::macro_start(::testrun::SourceLocation::current(),                    \
                                     sizeof("TESTRUN_ASSERT_EQ(" #left ", " #right) - 1))
