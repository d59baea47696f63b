#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testrun {

// One variable as the process saw it at start: its name, for messages, and its value.
struct EnvSetting {
  std::string_view name;
  std::optional<std::string> value = std::nullopt;  // unset, or not valid UTF-8 text: nothing

  friend bool operator==(const EnvSetting&, const EnvSetting&) = default;
};

// The variables the setting rows name (`setting_variables`), as the process had them at start,
// and the directory it started in. It is read once, first thing; the runner's settings take
// their values from it through their rows. TMPDIR, TERM and MSYSCON are not among them: they
// belong to the system, and are read where a test's directory is made and where the console
// sets up colour.
class Environment {
 public:
  // A variable's raw value, or nothing when it is unset.
  using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

  // This process's environment and working directory.
  static Environment read();
  // The same from `lookup` and a given directory; values that are not valid UTF-8 read as unset.
  static Environment read(const Lookup& lookup, std::string working_directory);

  // The variable `name` as it was read; a name that no row names reads as unset.
  EnvSetting variable(std::string_view name) const;

  // Absolute, or empty when the system could not say.
  const std::string& working_directory() const { return working_directory_; }

  // `path` made absolute against the directory the process started in, so that a test that
  // changes directory cannot move the runner's files. An empty path, or an unknown directory,
  // leaves it as it is.
  std::string absolute(std::string path) const;

  friend bool operator==(const Environment&, const Environment&) = default;

 private:
  std::vector<EnvSetting> variables_;
  std::string working_directory_;
};

}  // namespace testrun
