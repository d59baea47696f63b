#include "runner/text/number.hpp"

#include <cmath>
#include <limits>

namespace testrun {

std::variant<std::uint64_t, NumberError> parse_number(std::string_view text, std::uint64_t max) {
  if (text.empty()) return NumberError{"cannot parse integer from empty string"};
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return NumberError{"invalid digit found in string"};
  // A bad digit anywhere outranks an overflow earlier in the text.
  for (char c : digits) {
    if (c < '0' || c > '9') return NumberError{"invalid digit found in string"};
  }
  std::uint64_t value = 0;
  for (char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return NumberError{"number too large to fit in target type"};
    value = value * 10 + digit;
  }
  return value;
}

std::uint64_t round_to_whole(double value) noexcept {
  if (!(value > 0) || !std::isfinite(value)) return 0;
  const double whole = std::round(value);
  // Beyond the type's range a conversion would be undefined.
  if (whole >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(whole);
}

}  // namespace testrun
