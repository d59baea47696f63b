#pragma once

#include <cstddef>
#include <string_view>

namespace testrun {

// Demangles a C++ symbol name into `buffer` without allocating, so that a signal handler may
// call it. It knows the forms that functions' names usually take; for any other, or when the
// text would not fit, it gives an empty view and the caller shows the name as it is. A text it
// gives is the one abi::__cxa_demangle gives.
std::string_view demangle_without_allocating(std::string_view mangled, char* buffer,
                                             std::size_t capacity) noexcept;

}  // namespace testrun
