#pragma once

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

}  // namespace testrun
