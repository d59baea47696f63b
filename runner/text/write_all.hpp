#pragma once

#include <string_view>
#include <system_error>

namespace testrun {

// Writes all of `bytes` to the descriptor, retrying short and interrupted writes; returns the
// first error (a write that takes nothing counts as an I/O error). Async-signal-safe.
std::error_code write_all(int fd, std::string_view bytes) noexcept;

}  // namespace testrun
