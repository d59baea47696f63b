#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/options/environment.hpp"

namespace testrun::test_support {

using EnvSettings = std::vector<std::pair<const char*, std::optional<std::string>>>;

// An environment holding only `settings` (a later one wins), started in /start.
inline Environment environment(const EnvSettings& settings) {
  return Environment::read(
      [&](std::string_view name) -> std::optional<std::string> {
        for (auto it = settings.rbegin(); it != settings.rend(); ++it) {
          if (name == it->first) return it->second;
        }
        return std::nullopt;
      },
      "/start");
}

}  // namespace testrun::test_support
