/*
 * Checks number rounding, decimal text and the holder of a value or an error at the edges of their
 * ranges. The tests share no state, so each can run alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "runner/text/io_result.hpp"
#include "runner/text/number.hpp"

namespace testrun {
namespace {

TEST(RoundToWhole, NearestWithHalvesUpAndNothingUndefined) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The case 2.5 gives 3, which rounding halves to the even neighbour would not. 1e30 is beyond 64
  // bits and must stop at the maximum, since converting it directly is undefined in C++.
  const std::pair<double, std::uint64_t> cases[] = {
      {0.0, 0}, {0.4, 0}, {0.5, 1}, {1.49, 1}, {2.5, 3}, {1234.5, 1235},
      // What is not a positive finite value counts as nothing.
      {-3.0, 0}, {inf, 0}, {-inf, 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
      // Just below one half: adding 0.5 first would round it up.
      {0.49999999999999994, 0},
      {1e30, max},
  };
  for (const auto& [value, whole] : cases) EXPECT_EQ(round_to_whole(value), whole) << value;
}

TEST(FormatDecimal, WholeRangeOfSignedAndUnsigned) {
  DecimalBuffer buffer;
  EXPECT_EQ(format_decimal(buffer, 0), "0");
  // The lowest signed value has no positive counterpart in 64 bits, so plain negation would
  // overflow. This text and the unsigned maximum below both take 20 characters.
  EXPECT_EQ(format_decimal(buffer, std::numeric_limits<std::int64_t>::min()),
            "-9223372036854775808");
  EXPECT_EQ(format_decimal(buffer, std::numeric_limits<std::uint64_t>::max()),
            "18446744073709551615");
}

TEST(IoResult, HoldsEitherTheValueOrTheError) {
  const IoResult<std::string> value(std::string("made"));
  ASSERT_TRUE(value.has_value());
  EXPECT_FALSE(value.error());
  EXPECT_EQ(value.value(), "made");

  const IoResult<std::string> error(std::make_error_code(std::errc::no_space_on_device));
  EXPECT_FALSE(error.has_value());
  EXPECT_EQ(error.error(), std::errc::no_space_on_device);
}

}  // namespace
}  // namespace testrun
