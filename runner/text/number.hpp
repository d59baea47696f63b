#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace testrun {

// Why a text is not a number; `text` is the reason as messages quote it.
struct NumberError {
  std::string text;
  friend bool operator==(const NumberError&, const NumberError&) = default;
};

// Decimal digits with at most one leading "+", up to `max`. Nothing else is accepted: no
// blanks, no "-", no empty text.
std::variant<std::uint64_t, NumberError> parse_number(std::string_view text, std::uint64_t max);

// Room for any 64-bit integer in decimal, its sign included.
using DecimalBuffer = std::array<char, 24>;

// `value` in decimal, written into `buffer`. Allocates nothing, so crash handlers may use it.
template <std::integral Int>
std::string_view format_decimal(DecimalBuffer& buffer, Int value) noexcept {
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
  return std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

// The nearest whole number, halves away from zero, at most the type's maximum; 0 for what is
// not a positive finite value (infinities and NaN included).
std::uint64_t round_to_whole(double value) noexcept;

}  // namespace testrun
