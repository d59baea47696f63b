#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace testrun {

bool is_valid_utf8(std::string_view bytes) noexcept;

// Bytes of the character that starts at `at` (below bytes.size()): a well-formed sequence, or
// the maximal invalid subpart that one replacement character stands for.
std::size_t utf8_char_length(std::string_view bytes, std::size_t at) noexcept;

// Characters in `bytes`, counted as utf8_char_length steps them.
std::size_t utf8_char_count(std::string_view bytes) noexcept;

// `code` (a Unicode scalar value) appended as UTF-8.
void append_utf8(std::string& out, char32_t code);

// The bytes read as UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace testrun
