#pragma once

#include <optional>
#include <string>

namespace testrun {

// An environment variable's value now; unset, or not valid UTF-8 text, reads as nothing. For
// the system's own variables: the runner's settings come from Environment, read at start.
std::optional<std::string> env_text(const char* name);

}  // namespace testrun
