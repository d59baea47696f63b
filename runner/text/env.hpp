#pragma once

#include <optional>
#include <string>

namespace testrun {

// An environment variable's value; unset, or not valid UTF-8 text, reads as nothing.
std::optional<std::string> env_text(const char* name);

}  // namespace testrun
