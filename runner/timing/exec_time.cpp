/*
 * Sorts a test's execution time into a class by the warn and critical limits of its kind, which
 * come from the settings or, for the unknown kind, from fixed defaults.
 */
#include "runner/timing/exec_time.hpp"

namespace testrun {

ExecTimeLimits ExecTimeSettings::default_limits(TestKind kind) {
  switch (kind) {
    case TestKind::unit:
      return {Duration::from_millis(50), Duration::from_millis(100)};
    case TestKind::integration:
    case TestKind::documentation:
      return {Duration::from_millis(500), Duration::from_millis(1000)};
    case TestKind::unknown:
      break;
  }
  return {Duration{60, 0}, Duration{120, 0}};
}

ExecTimeLimits ExecTimeSettings::limits_for(TestKind kind) const {
  switch (kind) {
    case TestKind::unit:
      return unit;
    case TestKind::integration:
      return integration;
    case TestKind::documentation:
      return documentation;
    case TestKind::unknown:
      break;
  }
  // The settings have no field for this kind, so changing the others leaves its limits alone.
  return default_limits(TestKind::unknown);
}

TimeClass time_class(const ExecTimeSettings& settings, TestKind kind, Duration exec_time) {
  const ExecTimeLimits limits = settings.limits_for(kind);
  // Critical goes first, as such a time also reaches warn. With the unit defaults, 100 ms is
  // critical, 99 ms warn and 49 ms normal.
  if (exec_time >= limits.critical) return TimeClass::critical;
  if (exec_time >= limits.warn) return TimeClass::warn;
  return TimeClass::normal;
}

}  // namespace testrun
