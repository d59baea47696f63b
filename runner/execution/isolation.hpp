#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "runner/text/env.hpp"

namespace testrun {

// Where a test runs: on a thread of the runner, or alone in a child process.
enum class Isolation { thread, process };

// TESTRUN_ISOLATE: unset or "thread" for threads, "process" for a process per test; anything
// else is a fatal failure.
Isolation parse_isolation(const EnvSetting& setting);

// How long one test may run.
struct TimeLimit {
  std::chrono::milliseconds length{};
  std::string shown;  // as messages give it, in seconds: "2", "0.5"
  friend bool operator==(const TimeLimit&, const TimeLimit&) = default;
};

// TESTRUN_TIMEOUT: a positive number of seconds, whole or with up to three decimals; unset
// gives no limit, anything else is a fatal failure.
std::optional<TimeLimit> parse_time_limit(const EnvSetting& setting);

}  // namespace testrun
