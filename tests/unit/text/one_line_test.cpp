#include <gtest/gtest.h>

#include "runner/text/markup.hpp"

namespace testrun {
namespace {

TEST(OneLine, ControlCharactersBecomeVisibleEscapes) {
  struct Case {
    std::string_view text;
    std::string_view shown;
  };
  const Case cases[] = {
      {"mod::plain_name", "mod::plain_name"},
      {"line\nfeed", "line\\nfeed"},
      {"carriage\rreturn\ttab", "carriage\\rreturn\\ttab"},
      {std::string_view("nul\0byte", 8), "nul\\0byte"},
      {"\x1b[31mred\x7f", "\\u{1b}[31mred\\u{7f}"},
      // Everything else is the name's own business: quotes, backslashes, non-ASCII bytes.
      {"a\\b \"c\" \xc3\xa9 \xff", "a\\b \"c\" \xc3\xa9 \xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(one_line(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace testrun
