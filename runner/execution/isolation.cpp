/*
 * Turns settings given as text into typed values and picks the time limit that applies to one
 * test. Each parser settles the unset case before it reads the text, and text it refuses ends in
 * one shared failure that never returns. Limits are built from whole milliseconds in one place, so
 * equal lengths carry equal text.
 */
#include "runner/execution/isolation.hpp"

#include <cstdint>
#include <limits>
#include <variant>

#include "runner/notice/failure.hpp"
#include "runner/registry/registry.hpp"
#include "runner/text/number.hpp"

namespace testrun {
namespace {

// Reads the value unchecked, so callers must have ruled out an unset setting.
[[noreturn]] void malformed(const EnvSetting& setting, const char* should_be) {
  raise_failure(std::string(setting.name) + " is `" + *setting.value + "`, should be " +
                should_be + ".");
}

}  // namespace

Isolation parse_isolation(const EnvSetting& setting) {
  if (!setting.value || *setting.value == "thread") return Isolation::thread;
  if (*setting.value == "process") return Isolation::process;
  malformed(setting, "`thread` or `process`");
}

std::size_t parse_repeat(const EnvSetting& setting) {
  if (!setting.value) return 1;
  const auto parsed = parse_number(*setting.value, std::numeric_limits<std::uint32_t>::max());
  const auto* times = std::get_if<std::uint64_t>(&parsed);
  if (times == nullptr || *times == 0) malformed(setting, "a positive integer");
  return static_cast<std::size_t>(*times);
}

std::uint32_t parse_retries(const EnvSetting& setting) {
  if (!setting.value) return 0;
  const auto parsed = parse_number(*setting.value, 1000);
  const auto* times = std::get_if<std::uint64_t>(&parsed);
  // Zero is accepted here, unlike in parse_repeat.
  if (times == nullptr) malformed(setting, "an integer from 0 to 1000");
  return static_cast<std::uint32_t>(*times);
}

std::optional<TimeLimit> parse_time_limit(const EnvSetting& setting) {
  if (!setting.value) return std::nullopt;
  const std::string& text = *setting.value;
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  const auto secs = parse_number(whole, longest_time_limit_secs);
  const auto* number = std::get_if<std::uint64_t>(&secs);
  // "2" passes with no fraction, but "2." and "1.2345" do not.
  const bool fraction_digits =
      fraction.size() <= 3 && fraction.find_first_not_of("0123456789") == std::string::npos &&
      (point == std::string::npos || !fraction.empty());
  if (number == nullptr || !fraction_digits) {
    malformed(setting, "a positive number of seconds");
  }
  // Padding on the right makes the digits thousandths: "1.5" gives "500", so 1 * 1000 + 500 =
  // 1500.
  fraction.resize(3, '0');
  const std::uint64_t millis = *number * 1000 + std::stoull(fraction);
  // "0.000" is well formed and is caught only here.
  if (millis == 0) malformed(setting, "a positive number of seconds");
  return time_limit_of(millis);
}

TimeLimit time_limit_of(std::uint64_t millis) {
  std::string shown = std::to_string(millis / 1000);
  std::string decimals = std::to_string(millis % 1000);
  if (millis % 1000 != 0) {
    // For 2050 the remainder "50" becomes "050", then loses its last zero: "2.05".
    decimals.insert(0, 3 - decimals.size(), '0');
    while (decimals.back() == '0') decimals.pop_back();
    shown += "." + decimals;
  }
  return TimeLimit{std::chrono::milliseconds(millis), shown};
}

std::optional<TimeLimit> limit_for(const TestDescriptor& desc, const std::optional<TimeLimit>& run_limit) {
  // launcher_main makes the same choice for a child's deadline, so the two must agree.
  if (desc.time_limit_ms != 0) return time_limit_of(desc.time_limit_ms);
  return run_limit;
}

}  // namespace testrun
