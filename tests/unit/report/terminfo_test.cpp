#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "runner/report/output.hpp"
#include "runner/report/terminal.hpp"
#if TESTRUN_TESTS_HAVE_TERMINFO
#include "support/tinfo_reference.hpp"
#endif

namespace testrun {
namespace {

#if TESTRUN_TESTS_HAVE_TERMINFO
using namespace test_support;

TEST(Terminfo, Xterm256ColourStringsMatchTheLibrary) {
  const std::optional<TermDescription> description = read_terminfo("xterm-256color");
  ASSERT_TRUE(description.has_value());
  EXPECT_FALSE(tinfo_entry_loaded());

  const std::optional<TinfoReference> reference = tinfo_reference("xterm-256color");
  ASSERT_TRUE(reference.has_value());
  for (const std::size_t n : {1u, 2u, 3u, 6u}) {
    EXPECT_EQ(description->foreground[n], reference->setaf[n]) << n;
    EXPECT_EQ(description->foreground[n], "\x1b[3" + std::to_string(n) + "m");
  }
  EXPECT_EQ(description->reset, reference->sgr0);
  EXPECT_FALSE(description->reset.empty());

  // The entry wins over the emulator marker.
  auto sink = std::make_shared<std::string>();
  const auto terminal = choose_console_terminal("xterm-256color", "mintty.exe", string_output(sink));
  EXPECT_FALSE(terminal->set_foreground(TermColor::yellow));
  EXPECT_FALSE(terminal->write_all("w"));
  EXPECT_FALSE(terminal->reset_colors());
  EXPECT_EQ(*sink, description->foreground[3] + "w" + description->reset);
}

TEST(Terminfo, EntriesWithoutColourGiveOnlyTheirReset) {
  // vt100 has sgr0 but neither setaf nor a colour count; dumb has none of them. Each is read
  // right after an entry with colours, whose freed strings a reader that touches a missing
  // capability would then pick up.
  for (const char* term : {"vt100", "dumb"}) {
    ASSERT_TRUE(read_terminfo("xterm-256color").has_value());
    const std::optional<TermDescription> description = read_terminfo(term);
    ASSERT_TRUE(description.has_value()) << term;
    EXPECT_FALSE(tinfo_entry_loaded());
    const std::optional<TinfoReference> reference = tinfo_reference(term);
    ASSERT_TRUE(reference.has_value()) << term;
    EXPECT_EQ(description->foreground, decltype(description->foreground){}) << term;
    EXPECT_EQ(description->reset, reference->sgr0) << term;
  }
  EXPECT_EQ(tinfo_reference("vt100")->sgr0, "\x1b[m\x0f$<2>");
}
#else
// Built without the terminal library: every named terminal but "dumb" gets the built-in colours.
TEST(Terminfo, WithoutTheLibraryEveryTerminalButDumbGetsTheBuiltInColours) {
  EXPECT_EQ(read_terminfo(""), std::nullopt);
  for (const char* term : {"xterm-256color", "vt100", "no-such-terminal"}) {
    const std::optional<TermDescription> description = read_terminfo(term);
    ASSERT_TRUE(description.has_value()) << term;
    EXPECT_EQ(description->foreground[2], "\x1b[32m") << term;
    EXPECT_EQ(description->reset, "\x1b[0m") << term;
  }
  const std::optional<TermDescription> dumb = read_terminfo("dumb");
  ASSERT_TRUE(dumb.has_value());
  EXPECT_EQ(dumb->foreground, decltype(dumb->foreground){});
  EXPECT_EQ(dumb->reset, "");
}
#endif

}  // namespace
}  // namespace testrun
