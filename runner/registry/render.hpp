#pragma once

// testrun::render and its forms are public (<testrun/render.hpp>); the runner's own code and
// tests reach them here with the standard headers of the types they render.
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "testrun/render.hpp"

namespace testrun {

// quoted_text for each string view, without a copy.
std::string quoted_text(std::string_view text);
std::string quoted_text(std::wstring_view text);
std::string quoted_text(std::u16string_view text);
std::string quoted_text(std::u32string_view text);
#if defined(__cpp_char8_t)
std::string quoted_text(std::u8string_view text);
#endif

}  // namespace testrun
