/*
 * Checks how a test's kind and running time lead to normal, warn or critical. ExecTimeSettings
 * supplies a warn and a critical limit for each kind, and time_class compares a duration with
 * them.
 */
#include "runner/timing/exec_time.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace testrun {
namespace {

// Both limits in milliseconds, the warn limit first.
ExecTimeLimits millis(std::uint64_t warn, std::uint64_t critical) {
  return {Duration::from_millis(warn), Duration::from_millis(critical)};
}

TEST(ExecTimeSettings, DefaultsPerKind) {
  EXPECT_EQ(ExecTimeSettings::default_limits(TestKind::unit), millis(50, 100));
  EXPECT_EQ(ExecTimeSettings::default_limits(TestKind::integration), millis(500, 1000));
  EXPECT_EQ(ExecTimeSettings::default_limits(TestKind::documentation), millis(500, 1000));
  EXPECT_EQ(ExecTimeSettings::default_limits(TestKind::unknown), millis(60'000, 120'000));

  // Different numbers for each kind show a lookup that reads the wrong field. The unknown kind
  // keeps its default of one and two minutes whatever the others are set to.
  ExecTimeSettings settings;
  settings.unit = millis(1, 2);
  settings.integration = millis(3, 4);
  settings.documentation = millis(5, 6);
  EXPECT_EQ(settings.limits_for(TestKind::unit), millis(1, 2));
  EXPECT_EQ(settings.limits_for(TestKind::integration), millis(3, 4));
  EXPECT_EQ(settings.limits_for(TestKind::documentation), millis(5, 6));
  EXPECT_EQ(settings.limits_for(TestKind::unknown), millis(60'000, 120'000));
}

TEST(TimeClass, ComparesAtFullPrecision) {
  ExecTimeSettings settings;
  settings.unit = millis(500, 2000);
  // Equal limits leave no room for a warning: 99,999,999 ns is normal and one nanosecond more is
  // critical at once.
  settings.documentation = millis(100, 100);
  // Huge limits elsewhere must not leak into `unknown`.
  settings.integration = millis(1'000'000, 2'000'000);

  struct Case {
    TestKind kind;
    Duration time;
    TimeClass expected;
  };
  // A limit belongs to the class it opens: 500 ms exactly is a warning, one nanosecond less is
  // normal. At 1.999999999 s the unit test is still a warning, where rounding to milliseconds
  // would give 2000 and make it critical.
  const std::vector<Case> cases = {
      {TestKind::unit, Duration{0, 499'999'999}, TimeClass::normal},
      {TestKind::unit, Duration{0, 500'000'000}, TimeClass::warn},
      {TestKind::unit, Duration{0, 700'000'000}, TimeClass::warn},
      {TestKind::unit, Duration{1, 999'999'999}, TimeClass::warn},
      {TestKind::unit, Duration{2, 0}, TimeClass::critical},
      {TestKind::unit, Duration{1'000, 0}, TimeClass::critical},
      {TestKind::documentation, Duration{0, 99'999'999}, TimeClass::normal},
      {TestKind::documentation, Duration{0, 100'000'000}, TimeClass::critical},
      {TestKind::integration, Duration{1'500, 0}, TimeClass::warn},
      {TestKind::unknown, Duration{59, 999'999'999}, TimeClass::normal},
      {TestKind::unknown, Duration{60, 0}, TimeClass::warn},
      {TestKind::unknown, Duration{119, 999'999'999}, TimeClass::warn},
      {TestKind::unknown, Duration{120, 0}, TimeClass::critical},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " " +
                 std::to_string(c.time.secs) + "s " + std::to_string(c.time.nanos) + "ns");
    EXPECT_EQ(time_class(settings, c.kind, c.time), c.expected);
  }

  // The same boundaries with untouched settings, where a unit test has 50 and 100 ms.
  const ExecTimeSettings defaults;
  EXPECT_EQ(time_class(defaults, TestKind::unit, Duration{0, 150'000'000}), TimeClass::critical);
  EXPECT_EQ(time_class(defaults, TestKind::unit, Duration{0, 50'000'000}), TimeClass::warn);
  EXPECT_EQ(time_class(defaults, TestKind::unit, Duration{0, 49'999'999}), TimeClass::normal);
}

}  // namespace
}  // namespace testrun
