/*
 * Holds the time limits for the kinds of test, and the classes that a measured time falls into
 * when time_class() compares it with them.
 */
#pragma once

#include <cstdint>
#include <optional>

#include "runner/text/duration.hpp"
#include "testrun/register.hpp"

namespace testrun {

// Both limits are inclusive; when they are equal, no time is classed as warn.
struct ExecTimeLimits {
  Duration warn;
  Duration critical;  // never below warn
  friend bool operator==(const ExecTimeLimits&, const ExecTimeLimits&) = default;
};

struct ExecTimeSettings {
  // Each field starts from default_limits(), so replacing one kind's limits leaves the others at
  // their defaults.
  ExecTimeLimits unit = default_limits(TestKind::unit);
  ExecTimeLimits integration = default_limits(TestKind::integration);
  ExecTimeLimits documentation = default_limits(TestKind::documentation);
  // Not read by time_class(), which returns critical either way.
  bool fail_on_critical = false;

  static ExecTimeLimits default_limits(TestKind kind);
  // The limits that apply to a kind; those of `unknown` are fixed.
  ExecTimeLimits limits_for(TestKind kind) const;
  friend bool operator==(const ExecTimeSettings&, const ExecTimeSettings&) = default;
};

enum class TimeClass : std::uint8_t { normal, warn, critical };

TimeClass time_class(const ExecTimeSettings& settings, TestKind kind, Duration exec_time);

}  // namespace testrun
