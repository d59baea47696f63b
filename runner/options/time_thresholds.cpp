/*
 * Turns threshold variables into warn and critical durations, checking each pair's form and order
 * before it replaces the limits that a default-constructed settings object starts with.
 */
#include "runner/options/time_thresholds.hpp"

#include <string>
#include <string_view>

#include "runner/notice/failure.hpp"
#include "runner/text/number.hpp"

namespace testrun {
namespace {

// Milliseconds: digits with at most one leading "+", within 64 bits.
std::optional<std::uint64_t> parse_millis(std::string_view text) {
  const auto parsed = parse_number(text, UINT64_MAX);
  // Whatever other alternative the parse gives is dropped here, because the caller words the
  // failure with the variable's name.
  if (const auto* value = std::get_if<std::uint64_t>(&parsed)) return *value;
  return std::nullopt;
}

}  // namespace

std::optional<ExecTimeLimits> read_time_limits(const EnvSetting& variable) {
  const std::optional<std::string>& value = variable.value;
  if (!value) return std::nullopt;
  const std::string name(variable.name);

  // Only the first comma splits: "60,100,5" gives "60" and "100,5", and the second part is then
  // refused as a number.
  const std::size_t comma = value->find(',');
  if (comma == std::string::npos) {
    raise_failure("Duration variable " + name +
                  " expected to have 2 numbers separated by comma, but got " + *value);
  }
  // Cutting the view rather than the string keeps both parts pointing into the variable's own
  // value; substr on the string would leave them viewing destroyed temporaries.
  const std::string_view whole = *value;
  const std::string_view parts[] = {whole.substr(0, comma), whole.substr(comma + 1)};
  std::uint64_t millis[2] = {};
  for (int i = 0; i < 2; ++i) {
    const std::optional<std::uint64_t> parsed = parse_millis(parts[i]);
    if (!parsed) {
      raise_failure("Duration value in variable " + name + " is expected to be a number, but got " +
                    std::string(parts[i]));
    }
    millis[i] = *parsed;
  }
  // Equal limits pass, so "100,100" is accepted while "200,100" is refused.
  if (millis[0] > millis[1]) {
    raise_failure("Test execution warn time should be less or equal to the critical time");
  }
  return ExecTimeLimits{Duration::from_millis(millis[0]), Duration::from_millis(millis[1])};
}

ExecTimeSettings read_time_settings(bool fail_on_critical, const EnvSetting& unit,
                                    const EnvSetting& integration,
                                    const EnvSetting& documentation) {
  ExecTimeSettings settings;
  if (auto limits = read_time_limits(unit)) settings.unit = *limits;
  if (auto limits = read_time_limits(integration)) settings.integration = *limits;
  if (auto limits = read_time_limits(documentation)) settings.documentation = *limits;
  settings.fail_on_critical = fail_on_critical;
  return settings;
}

}  // namespace testrun
