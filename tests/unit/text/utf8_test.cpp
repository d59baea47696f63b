#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/text/utf8.hpp"

namespace testrun {
namespace {

const std::string R = "\xEF\xBF\xBD";

TEST(ReplaceInvalidUtf8, OneReplacementPerMaximalInvalidSubpart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      // Truncated sequences: the valid prefix is one subpart.
      {"a\xE2\x82", "a" + R},
      {"a\xF0\x9F\x98z", "a" + R + "z"},
      {"\xC3", R},
      // Stray continuation bytes, one each.
      {"\x80\xBF", R + R},
      // Overlong forms: the lead byte cannot start them, so every byte stands alone.
      {"\xC0\xAF", R + R},
      {"\xE0\x80\xAF", R + R + R},
      {"\xF0\x80\x80\xAF", R + R + R + R},
      // Surrogates.
      {"\xED\xA0\x80", R + R + R},
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},
      // Beyond U+10FFFF and bytes that never occur.
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xF5\xF8\xFE\xFF", R + R + R + R},
      // A sequence cut short by a new lead byte.
      {"\xE2\x82\xC3\xA9", R + "\xC3\xA9"},
  };
  for (const auto& [input, output] : cases) {
    EXPECT_EQ(replace_invalid_utf8(input), output);
    EXPECT_EQ(is_valid_utf8(input), input == output);
  }
}

// The character walk steps exactly as the replacement does: one step per character or per
// maximal invalid subpart, so a width counted on raw bytes matches the replaced text.
TEST(Utf8CharCount, OneStepPerCharacterOrInvalidSubpart) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9t\xC3\xA9", 3},
      {"\xF0\x9F\x98\x80", 1},
      {"a\xE2\x82", 2},
      {"\x80\xBF", 2},
      {"\xE2\x82\xC3\xA9", 2},
  };
  for (const auto& [input, count] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(utf8_char_count(input), count);
    EXPECT_EQ(utf8_char_count(replace_invalid_utf8(input)), count);
  }
  EXPECT_EQ(utf8_char_length("\xC3\xA9x", 0), 2u);
  EXPECT_EQ(utf8_char_length("a\xE2\x82", 1), 2u);
}

}  // namespace
}  // namespace testrun
