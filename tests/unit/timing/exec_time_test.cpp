/*
 * Checks the path from a setting's text to a verdict on a test's run time: text is parsed into a
 * warn and a critical limit, the limits are kept per test kind, and a measured duration is
 * compared with them. Settings are passed in as name and value pairs, so the cases don't have to
 * change the process environment. Malformed values are checked through the exact failure text,
 * which `failure_of` hands back as an optional string.
 */
#include "runner/timing/exec_time.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace testrun {
namespace {

using test_support::failure_of;

constexpr const char* unit_var = "TESTRUN_TIME_UNIT";
constexpr const char* integration_var = "TESTRUN_TIME_INTEGRATION";
constexpr const char* doctest_var = "TESTRUN_TIME_DOCTEST";

// Builds expected limits without going through the parser, and doesn't check that warn is at most
// critical.
ExecTimeLimits millis(std::uint64_t warn, std::uint64_t critical) {
  return {Duration::from_millis(warn), Duration::from_millis(critical)};
}

// The rejected part is appended unquoted and untrimmed, so " 2000" shows up as two blanks after
// "got" and an empty part leaves the message ending in a blank. The variable name is fixed, so
// this fits only failures of the unit variable.
std::string number_fault(const std::string& part) {
  return "Duration value in variable TESTRUN_TIME_UNIT is expected to be a number, but got " + part;
}

// An empty `failure` is what marks a value as accepted. An unset variable is accepted too, yet
// yields no limits, so both optionals are empty there.
struct LimitsCase {
  std::optional<std::string> value;
  std::optional<ExecTimeLimits> limits;  // when the value is accepted
  std::string failure;                   // otherwise
};

TEST(ReadTimeLimits, ParsesOrRejectsEachValue) {
  TESTRUN_SKIP_IF_FAILURE_ABORTS();
  const std::string comma_fault =
      "Duration variable TESTRUN_TIME_UNIT expected to have 2 numbers separated by comma, but got ";
  const std::string order_fault =
      "Test execution warn time should be less or equal to the critical time";
  // The split is at the first comma, so "1,2,3" fails on "2,3". Equal limits pass, as does one
  // leading plus sign. The largest 64-bit count, 18446744073709551615 ms, becomes
  // 18446744073709551 s and 615,000,000 ns; one more no longer fits and is reported as not a
  // number.
  const std::vector<LimitsCase> cases = {
      {std::nullopt, std::nullopt, ""},
      {"500,2000", millis(500, 2000), ""},
      {"100,100", millis(100, 100), ""},
      {"+50,+100", millis(50, 100), ""},
      {"0,0", millis(0, 0), ""},
      {"007,1500", millis(7, 1500), ""},
      {"18446744073709551615,18446744073709551615",
       ExecTimeLimits{Duration{18446744073709551, 615'000'000},
                      Duration{18446744073709551, 615'000'000}},
       ""},
      {"200,100", std::nullopt, order_fault},
      {"500", std::nullopt, comma_fault + "500"},
      {"", std::nullopt, comma_fault},
      {"500, 2000", std::nullopt, number_fault(" 2000")},
      {"500 ,2000", std::nullopt, number_fault("500 ")},
      {",2000", std::nullopt, number_fault("")},
      {"1,2,3", std::nullopt, number_fault("2,3")},
      {"1,", std::nullopt, number_fault("")},
      {"-1,5", std::nullopt, number_fault("-1")},
      {"++1,5", std::nullopt, number_fault("++1")},
      {"+,5", std::nullopt, number_fault("+")},
      {"a,b", std::nullopt, number_fault("a")},  // the warning part is checked first
      {"18446744073709551616,1", std::nullopt, number_fault("18446744073709551616")},
  };
  for (const LimitsCase& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    // Declared inside the loop so that limits from an earlier case can't pass for the result of
    // this one.
    std::optional<ExecTimeLimits> got;
    const std::optional<std::string> failure =
        failure_of([&] { got = read_time_limits({unit_var, c.value}); });
    if (c.failure.empty()) {
      EXPECT_EQ(failure, std::nullopt);
      EXPECT_EQ(got, c.limits);
    } else {
      EXPECT_EQ(failure, c.failure);
    }
  }
}

TEST(ReadTimeSettings, OverridesOnlyTheKindsWhoseVariableIsSet) {
  // Only integration has a value, so the other two kinds must keep their defaults of 50/100 and
  // 500/1000 ms.
  const EnvSetting unit{unit_var, std::nullopt}, integration{integration_var, "1,2"},
      doctest{doctest_var, std::nullopt};
  const ExecTimeSettings settings = read_time_settings(true, unit, integration, doctest);
  EXPECT_EQ(settings.unit, millis(50, 100));
  EXPECT_EQ(settings.integration, millis(1, 2));
  EXPECT_EQ(settings.documentation, millis(500, 1000));
  EXPECT_TRUE(settings.fail_on_critical);
  // The flag follows the first argument alone; the same three settings give either result.
  EXPECT_FALSE(read_time_settings(false, unit, integration, doctest).fail_on_critical);
}

TEST(ReadTimeSettings, StopsAtTheFirstMalformedVariableInOrder) {
  TESTRUN_SKIP_IF_FAILURE_ABORTS();
  const auto read = [](std::optional<std::string> unit, std::optional<std::string> integration,
                        std::optional<std::string> doctest) {
    // The settings returned are dropped because only the failure text matters here.
    return failure_of([&] {
      read_time_settings(false, {unit_var, unit}, {integration_var, integration},
                         {doctest_var, doctest});
    });
  };
  // All three values are malformed, so the message shows which one is read first.
  EXPECT_EQ(read("x,1", "y,1", "z,1"), number_fault("x"));
  // A well-formed unit value lets reading go on to "9", which has no comma and fails before "z,1"
  // is reached.
  EXPECT_EQ(read("1,2", "9", "z,1"),
            "Duration variable TESTRUN_TIME_INTEGRATION expected to have 2 numbers separated "
            "by comma, but got 9");
  // Unset variables are passed over. The order message names no variable, unlike the other two.
  EXPECT_EQ(read(std::nullopt, std::nullopt, "3,1"),
            "Test execution warn time should be less or equal to the critical time");
}

TEST(ExecTimeSettings, DefaultsPerKind) {
  EXPECT_EQ(ExecTimeSettings::default_limits(TestKind::unit), millis(50, 100));
  EXPECT_EQ(ExecTimeSettings::default_limits(TestKind::integration), millis(500, 1000));
  EXPECT_EQ(ExecTimeSettings::default_limits(TestKind::documentation), millis(500, 1000));
  EXPECT_EQ(ExecTimeSettings::default_limits(TestKind::unknown), millis(60'000, 120'000));

  // Six different numbers make any mix-up between kinds visible. The unknown kind keeps
  // 60,000/120,000 ms whatever the other limits are set to.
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
  // Equal limits leave no room for a warning: one nanosecond below 100 ms is normal, and 100 ms
  // itself is already critical. This holds only if the critical limit takes precedence over the
  // warn limit.
  settings.documentation = millis(100, 100);
  // Huge limits elsewhere must not leak into `unknown`.
  settings.integration = millis(1'000'000, 2'000'000);

  struct Case {
    TestKind kind;
    Duration time;
    TimeClass expected;
  };
  // Both limits are inclusive, so exactly 500 ms warns and exactly 2 s is critical. The cases one
  // nanosecond below a limit would fail if times were rounded to whole milliseconds: 1.999999999 s
  // would become 2 s and turn critical.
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
    // The kind is cast to its number for the trace, which identifies the failing row together with
    // the time.
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " " +
                 std::to_string(c.time.secs) + "s " + std::to_string(c.time.nanos) + "ns");
    EXPECT_EQ(time_class(settings, c.kind, c.time), c.expected);
  }

  // Untouched settings must classify by the unit defaults of 50 and 100 ms, so 150 ms is critical.
  const ExecTimeSettings defaults;
  EXPECT_EQ(time_class(defaults, TestKind::unit, Duration{0, 150'000'000}), TimeClass::critical);
  EXPECT_EQ(time_class(defaults, TestKind::unit, Duration{0, 50'000'000}), TimeClass::warn);
  EXPECT_EQ(time_class(defaults, TestKind::unit, Duration{0, 49'999'999}), TimeClass::normal);
}

}  // namespace
}  // namespace testrun
