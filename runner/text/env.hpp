#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace testrun {

// An environment variable's value; unset, or not valid UTF-8 text, reads as nothing.
std::optional<std::string> env_text(const char* name);

// One variable as the process saw it at start: its name, for messages, and its value.
struct EnvSetting {
  std::string_view name;
  std::optional<std::string> value = std::nullopt;  // unset, or not valid UTF-8 text: nothing

  friend bool operator==(const EnvSetting&, const EnvSetting&) = default;
};

}  // namespace testrun
