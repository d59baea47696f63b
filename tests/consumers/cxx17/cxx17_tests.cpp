// A C++17 test file: a u8 literal is an array of char here, which C++20 refuses to convert.
#include <testrun/testrun.hpp>
#include <testrun/thread.hpp>

#include <iostream>
#include <stdexcept>
#include <string>

namespace {

const char* const greeting = u8"gr\u00fc\u00df";

int parse_digit(const std::string& text) {
  if (text.size() != 1 || text[0] < '0' || text[0] > '9') throw std::invalid_argument(text);
  return text[0] - '0';
}

}  // namespace

namespace legacy {
TESTRUN_MODULE(legacy);

TESTRUN_TEST(keeps_u8_literals_as_char) {
  TESTRUN_ASSERT_EQ(std::string(greeting), "gr\xc3\xbc\xc3\x9f");
  TESTRUN_EXPECT_THROWS(parse_digit("x"), std::invalid_argument, "not a digit");
  TESTRUN_EXPECT_NO_THROW(parse_digit("7"));
}

TESTRUN_TEST(joins_a_started_thread) {
  int seen = 0;
  {
    const auto thread = testrun::start_thread([&seen](int value) { seen = value; }, 7);
  }
  TESTRUN_ASSERT_EQ(seen, 7);
}

// Run by tests/consumers/run, which compares its notice with the place of the check.
TESTRUN_TEST(fails_on_purpose, testrun::ignore("shows where it failed")) {
  std::cout << "from the test\n";
  testrun::start_thread([] { std::cout << "from its thread\n"; }).join();
  TESTRUN_EXPECT_NO_THROW(parse_digit("?"), "digits only");
}
}  // namespace legacy
