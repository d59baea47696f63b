/*
 * Takes a snapshot of the variables named by the setting table, along with the start directory,
 * and answers later lookups from that copy. The process-reading overload only supplies getenv and
 * getcwd to the general one, which does the filtering.
 */
#include "runner/options/environment.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "runner/options/setting_table.hpp"
#include "runner/text/utf8.hpp"

namespace testrun {
namespace {

std::string current_directory() {
  std::vector<char> buffer(256);
  // ERANGE means the buffer is too small, so it doubles: 256, 512 and so on. Any other error gives
  // an empty string, which absolute() takes as unknown.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace

Environment Environment::read() {
  return read(
      [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a view does not promise.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      current_directory());
}

Environment Environment::read(const Lookup& lookup, std::string working_directory) {
  Environment environment;
  for (const std::string_view name : setting_variables()) {
    EnvSetting& setting = environment.variables_.emplace_back(EnvSetting{name});
    setting.value = lookup(name);
    if (setting.value && !is_valid_utf8(*setting.value)) setting.value.reset();
  }
  environment.working_directory_ = std::move(working_directory);
  return environment;
}

EnvSetting Environment::variable(std::string_view name) const {
  for (const EnvSetting& setting : variables_) {
    if (setting.name == name) return setting;
  }
  // The result's name views the caller's text, which must outlive it.
  return EnvSetting{name};
}

std::string Environment::absolute(std::string path) const {
  if (path.empty() || path.front() == '/' || working_directory_.empty()) return path;
  std::string whole = working_directory_;
  // Avoids a double slash when started in the root directory.
  if (whole.back() != '/') whole += '/';
  return whole + path;
}

}  // namespace testrun
