#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/options/environment.hpp"
#include "runner/options/option_table.hpp"

namespace testrun {

struct RunOptions;
struct ProcessSettings;

// What the scan saw of each entry of the option table, in command-line order.
class Occurrences {
 public:
  void record(Opt which, std::string value = {}) { values_[index(which)].push_back(std::move(value)); }
  std::size_t count(Opt which) const { return values_[index(which)].size(); }
  bool given(Opt which) const { return count(which) != 0; }
  const std::vector<std::string>& values(Opt which) const { return values_[index(which)]; }
  // The value of an entry that occurred once.
  const std::string& value(Opt which) const { return values_[index(which)].front(); }

 private:
  static std::size_t index(Opt which) { return static_cast<std::size_t>(which); }
  std::array<std::vector<std::string>, option_count> values_;
};

// Up to N items, written as a braced list in a row.
template <class T, std::size_t N>
struct Few {
  std::array<T, N> items{};
  std::size_t size = 0;

  constexpr Few() = default;
  template <class... Items>
    requires(sizeof...(Items) <= N)
  constexpr Few(Items... given) : items{T(given)...}, size(sizeof...(Items)) {}

  constexpr const T* begin() const { return items.data(); }
  constexpr const T* end() const { return items.data() + size; }
  constexpr bool contains(const T& item) const { return std::find(begin(), end(), item) != end(); }
};

// The experimental channel as the refusals and the -Z message name it.
inline constexpr std::string_view preview_phrase = "preview compiler";

// The refusal of an experimental option or value: `word` is "flag", "option" or "format".
std::string experimental_refusal(std::string_view name, std::string_view word);

// The variable of -Z's experimental mode: a mode of the command line, not a run setting.
inline constexpr std::string_view preview_variable = "TESTRUN_PREVIEW";

// What one row may read: its own spellings on the command line and its own variables, and
// whether experimental mode is on. Asking for anything else is a mistake in the row.
class Given {
 public:
  Given(const Occurrences& seen, const Environment& environment, bool experimental,
        const Few<Opt, 2>& options, const Few<std::string_view, 3>& variables)
      : seen_(seen), environment_(environment), experimental_(experimental), options_(options),
        variables_(variables) {}

  bool experimental() const { return experimental_; }
  bool given(Opt which) const { return seen_.given(own(which)); }
  const std::string& value(Opt which) const { return seen_.value(own(which)); }
  const std::vector<std::string>& values(Opt which) const { return seen_.values(own(which)); }
  // The row's variable at `position` in its list.
  EnvSetting variable(std::size_t position = 0) const;
  const Environment& environment() const { return environment_; }

 private:
  Opt own(Opt which) const;

  const Occurrences& seen_;
  const Environment& environment_;
  bool experimental_;
  const Few<Opt, 2>& options_;
  const Few<std::string_view, 3>& variables_;
};

// A new setting is its field in RunOptions (or ProcessSettings) and its row in setting_table.cpp,
// placed where its check runs; an option also has its entry in option_table, whose order is the
// help's. The variable is read because its row names it.
//
// One setting: the field it fills, its spellings (entries of option_table, which holds their
// help lines; none for a setting of the environment only), its environment twins, and its
// parser. `read` fills the field from what the command line and the variables hold; it gives
// the option error's text when it refuses them, and raises the fatal failure of a variable that
// must end the program right there.
template <class Target>
struct SettingRow {
  using Read = std::optional<std::string> (*)(const Given& given, Target& target);

  std::string_view field;
  Few<Opt, 2> options;
  Few<std::string_view, 3> variables;
  Read read;

  std::optional<std::string> apply(const Occurrences& seen, const Environment& environment,
                                   bool experimental, Target& target) const {
    return read(Given(seen, environment, experimental, options, variables), target);
  }
};

// The rows of RunOptions, in the order their checks run: the first refusal is the error.
std::span<const SettingRow<RunOptions>> run_setting_rows();
// The rows of ProcessSettings, which refuse nothing.
std::span<const SettingRow<ProcessSettings>> process_setting_rows();

// Every variable a row names, and the preview variable: all that Environment reads.
std::vector<std::string_view> setting_variables();

}  // namespace testrun
