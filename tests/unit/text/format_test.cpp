/*
 * Pins the number formats used in reports: the shortest decimal that reads back as the same
 * double, and seconds with a fixed number of decimals.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "runner/text/format.hpp"

namespace testrun {
namespace {

TEST(FormatShortest, PlainDecimalWithTheFewestDigits) {
  // 2 to the power 64 prints as 18446744073709552000: 17 digits are enough to identify the double,
  // and zeros fill the remaining places. Very large and very small values are written out without
  // an exponent.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0"},
      {2.0, "2"},
      {0.0012345, "0.0012345"},
      {0.1, "0.1"},
      {0.0004211, "0.0004211"},
      {123.456, "123.456"},
      {1e21, "1000000000000000000000"},
      {18446744073709551616.0, "18446744073709552000"},
      {1.5e-7, "0.00000015"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_shortest(value), text) << text;
}

TEST(FormatShortest, ExtremesHaveNoExponentAndReadBack) {
  struct Case {
    double value;
    std::size_t length;
  };
  const Case cases[] = {
      {5e-324, 326},                                  // "0." and 323 zeros before the 5
      {1e300, 301},                                   // a one and 300 zeros
      {std::numeric_limits<double>::max(), 309},
  };
  for (const Case& c : cases) {
    const std::string text = format_shortest(c.value);
    EXPECT_EQ(text.size(), c.length);
    EXPECT_EQ(text.find_first_not_of("0123456789."), std::string::npos) << text;
    // Exact equality is intended, since the text must lead back to the same double.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value) << text;
  }
  EXPECT_EQ(format_shortest(1e300), "1" + std::string(300, '0'));
  EXPECT_EQ(format_shortest(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(FormatShortestSecs, SecondsPlusNanoseconds) {
  EXPECT_EQ(format_shortest_secs(Duration{0, 0}), "0");
  EXPECT_EQ(format_shortest_secs(Duration{2, 0}), "2");
  // 421'100 ns are 0.0004211 s; the nanoseconds are the fraction added to the whole seconds.
  EXPECT_EQ(format_shortest_secs(Duration{0, 421'100}), "0.0004211");
  EXPECT_EQ(format_shortest_secs(Duration{1, 500'000'000}), "1.5");
}

TEST(FormatFixedSecs, ThreeDecimalsForATestTwoForARun) {
  EXPECT_EQ(format_fixed_secs(Duration{0, 4'211'000}, 3), "0.004s");
  EXPECT_EQ(format_fixed_secs(Duration{0, 0}, 3), "0.000s");
  // Rounding carries into the seconds: 61.9996 becomes 62.000. With two decimals, 3 ms round down
  // to 0.00 and 12 ms to 0.01.
  EXPECT_EQ(format_fixed_secs(Duration{61, 999'600'000}, 3), "62.000s");
  EXPECT_EQ(format_fixed_secs(Duration{0, 3'000'000}, 2), "0.00s");
  EXPECT_EQ(format_fixed_secs(Duration{0, 12'000'000}, 2), "0.01s");
}

}  // namespace
}  // namespace testrun
