#pragma once

#include <string>
#include <string_view>

namespace testrun {

bool is_valid_utf8(std::string_view bytes) noexcept;

// The bytes read as UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace testrun
