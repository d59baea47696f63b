/*
 * Takes a snapshot of the runner's settings and starting directory, and resolves paths against
 * that directory later. The lookup is a parameter, so the same reading code works on the process
 * environment or on any other source.
 */
#include "runner/options/environment.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "runner/text/utf8.hpp"

namespace testrun {
namespace {

std::string current_directory() {
  std::vector<char> buffer(256);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means the buffer is too small, so it doubles from 256 and tries again; other errors
    // give an empty directory.
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace

Environment Environment::read() {
  return read(
      [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      current_directory());
}

Environment Environment::read(const Lookup& lookup, std::string working_directory) {
  Environment environment;
  // Walks the table of member pointers, so a setting is filled only if it has a row there.
  for (EnvSetting Environment::*row : environment_rows) {
    EnvSetting& setting = environment.*row;
    setting.value = lookup(setting.name);
    if (setting.value && !is_valid_utf8(*setting.value)) setting.value.reset();
  }
  environment.working_directory = std::move(working_directory);
  return environment;
}

std::string Environment::absolute(std::string path) const {
  if (path.empty() || path.front() == '/' || working_directory.empty()) return path;
  std::string whole = working_directory;
  // Avoids a double slash when the directory is "/": "out.xml" becomes "/out.xml", and under
  // "/work" it becomes "/work/out.xml".
  if (whole.back() != '/') whole += '/';
  return whole + path;
}

}  // namespace testrun
