/*
 * Checks how warn and critical limits for test times are read from text of the form
 * "warn,critical", in milliseconds. Each value is passed in beside its variable's name, so the
 * tests set no environment variable. Single values go to read_time_limits, where either the limits
 * or the exact failure text must match; read_time_settings then combines three such variables with
 * defaults and stops at the first fault.
 */
#include "runner/options/time_thresholds.hpp"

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

ExecTimeLimits millis(std::uint64_t warn, std::uint64_t critical) {
  return {Duration::from_millis(warn), Duration::from_millis(critical)};
}

// The text names the unit variable outright, so it fits only values read under unit_var.
std::string number_fault(const std::string& part) {
  return "Duration value in variable TESTRUN_TIME_UNIT is expected to be a number, but got " + part;
}

struct LimitsCase {
  // No value means an unset variable, which is accepted and gives no limits; an empty string is
  // refused for want of a comma.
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
  // The split is at the first comma only, so "1,2,3" gives "1" and "2,3", and the second part is
  // refused. One leading plus and leading zeros pass, spaces do not. The largest 64-bit count must
  // become 18446744073709551 seconds and 615 ms without overflow; one more is refused as not a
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
  const EnvSetting unit{unit_var, std::nullopt}, integration{integration_var, "1,2"},
      doctest{doctest_var, std::nullopt};
  const ExecTimeSettings settings = read_time_settings(true, unit, integration, doctest);
  // The unset kinds fall back to their defaults, here 50 and 100 ms, and 500 and 1000 ms for
  // documentation.
  EXPECT_EQ(settings.unit, millis(50, 100));
  EXPECT_EQ(settings.integration, millis(1, 2));
  EXPECT_EQ(settings.documentation, millis(500, 1000));
  EXPECT_TRUE(settings.fail_on_critical);
  EXPECT_FALSE(read_time_settings(false, unit, integration, doctest).fail_on_critical);
}

TEST(ReadTimeSettings, StopsAtTheFirstMalformedVariableInOrder) {
  TESTRUN_SKIP_IF_FAILURE_ABORTS();
  const auto read = [](std::optional<std::string> unit, std::optional<std::string> integration,
                        std::optional<std::string> doctest) {
    return failure_of([&] {
      read_time_settings(false, {unit_var, unit}, {integration_var, integration},
                         {doctest_var, doctest});
    });
  };
  EXPECT_EQ(read("x,1", "y,1", "z,1"), number_fault("x"));
  EXPECT_EQ(read("1,2", "9", "z,1"),
            "Duration variable TESTRUN_TIME_INTEGRATION expected to have 2 numbers separated "
            "by comma, but got 9");
  // Two unset variables do not end the reading: the third is still checked, and 3 is above 1.
  EXPECT_EQ(read(std::nullopt, std::nullopt, "3,1"),
            "Test execution warn time should be less or equal to the critical time");
}

}  // namespace
}  // namespace testrun
