/*
 * Checks the generated help text first as a whole against a golden file and then rule by rule, so
 * that a layout slip shows up as a named rule and not only as a difference in one long string. The
 * help tests split the text with lines_of, locate entries with find_line and then look at
 * neighbouring lines by index. The last test calls reflow_description directly, without going
 * through help_text.
 */
#include "runner/options/help.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/golden_text.hpp"

namespace testrun {
namespace {

// getline drops the newline and yields nothing after a final one, so "a\n\nb\n" gives "a", "",
// "b". Blank lines are kept, but the trailing newline has to be checked on the raw text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The index of `line` in `lines`; fails the test when it is missing.
std::size_t find_line(const std::vector<std::string>& lines, const std::string& line) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == line) return i;
  }
  // The failure is non-fatal and the result is then one past the last index, so callers that index
  // from it assert the range first.
  ADD_FAILURE() << "missing line: \"" << line << "\"";
  return lines.size();
}

// The column where descriptions start: "    -h, --help" is 14 characters wide and is followed by
// 10 spaces.
const std::string indent(24, ' ');

// The reviewed text is the end-to-end tests' golden help, with PROGRAM for the program's path.
TEST(HelpText, WholeText) {
  std::string expected = test_support::golden_text("help.txt");
  // Without this stop, replace would get npos as its position and throw. Only the first PROGRAM is
  // replaced; 7 is its length.
  ASSERT_NE(expected.find("PROGRAM"), std::string::npos) << "no golden help text";
  expected.replace(expected.find("PROGRAM"), 7, "./app_tests");
  EXPECT_EQ(help_text("./app_tests"), expected);
}

TEST(HelpText, UsageLineNamesTheProgram) {
  EXPECT_EQ(lines_of(help_text("..."))[0], "Usage: ... [OPTIONS] [FILTERS...]");
  EXPECT_EQ(lines_of(help_text("C:\\bin\\app_tests.exe"))[0],
            "Usage: C:\\bin\\app_tests.exe [OPTIONS] [FILTERS...]");
}

TEST(HelpText, OptionBlocksUseTheDescriptionColumn) {
  const std::vector<std::string> lines = lines_of(help_text("prog"));
  find_line(lines, "        --ignored       Run only ignored tests");
  find_line(lines, "    -h, --help          Display this message");
  find_line(lines, "        --logfile PATH  Write logs to the specified file (deprecated)");

  // Wide entries end their first line with the space after the name or hint's end.
  std::size_t at = find_line(lines, "        --include-ignored ");
  ASSERT_LT(at + 1, lines.size());
  EXPECT_EQ(lines[at + 1], indent + "Run ignored and not ignored tests");

  at = find_line(lines, "        --test-threads n_threads");
  ASSERT_LT(at + 1, lines.size());
  EXPECT_EQ(lines[at + 1], indent + "Number of threads used for running tests in parallel");

  // 23 characters wide: one space before the description.
  at = find_line(lines, "    -Z unstable-options Enable preview-only flags:");
  ASSERT_LT(at + 1, lines.size());
  EXPECT_EQ(lines[at + 1], indent + "unstable-options = Allow use of experimental features");

  at = find_line(lines, "        --color auto|always|never");
  // The slice below ends before at + 6, so at + 5 must still be a valid line.
  ASSERT_LT(at + 5, lines.size());
  const std::vector<std::string> color(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                       lines.begin() + static_cast<std::ptrdiff_t>(at) + 6);
  EXPECT_EQ(color, (std::vector<std::string>{
                       indent + "Configure coloring of output:",
                       indent + "auto = colorize if stdout is a tty and tests are run",
                       indent + "on serially (default);",
                       indent + "always = always colorize output;",
                       indent + "never = never colorize output;",
                   }));
}

TEST(HelpText, OptionListHasNoBlankLinesAndNoHiddenEntry) {
  const std::string text = help_text("prog");
  const std::vector<std::string> lines = lines_of(text);
  const std::size_t first = find_line(lines, "Options:") + 1;
  const std::size_t notes =
      find_line(lines, "The FILTER string is tested against the name of all tests, and only those");
  // Keeps notes - 2 from wrapping below zero and the loop from being empty. It also stops the test
  // when "Options:" was not found, since first is then past the end.
  ASSERT_LT(first + 2, notes);
  EXPECT_EQ(lines[notes - 1], "");
  EXPECT_EQ(lines[notes - 2], "");
  for (std::size_t i = first; i < notes - 2; ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_FALSE(lines[i].empty());
    // Continuation pieces fit in 54 characters.
    if (lines[i].rfind(indent, 0) == 0) {
      EXPECT_LE(lines[i].size() - indent.size(), 54u);
    }
  }
  // The search covers the whole text, so neither string may turn up in the notes either.
  EXPECT_EQ(text.find("--nocapture"), std::string::npos);
  EXPECT_EQ(text.find("Deprecated, use"), std::string::npos);
}

TEST(HelpText, EndsWithTheAttributeEntries) {
  const std::string text = help_text("prog");
  const std::vector<std::string> lines = lines_of(text);
  const std::size_t at = find_line(lines, "Test Attributes:");
  ASSERT_LT(at + 2, lines.size());
  EXPECT_EQ(lines[at + 1], "");
  EXPECT_EQ(lines[at + 2].rfind("    `TESTRUN_TEST(name)`    - ", 0), 0u);
  find_line(lines, "                              takes no arguments.");
  // Exactly one newline ends the text; the size check keeps size() - 2 from wrapping.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text[text.size() - 2], '\n');
}

TEST(ReflowDescription, PacksWordsIntoPiecesOfAtMost54) {
  const std::string word54(54, 'w');
  const std::string word60(60, 'l');
  const std::string fifty(50, 'f');  // "fifty abc" is 54, "fifty abcd" is 55
  struct Case {
    std::string description;
    std::vector<std::string> pieces;
  };
  // Runs of blanks collapse to one space and blank lines give no piece. A 60-letter word is over
  // the limit but stays whole in a piece of its own, so "short" is closed before it and "tail"
  // starts a new one.
  const std::vector<Case> cases = {
      {"", {}},
      {" \n\t \n", {}},
      {"one", {"one"}},
      {"  a \t b  ", {"a b"}},
      {"line one\n\n  line   two  \n", {"line one", "line two"}},
      {fifty + " abc", {fifty + " abc"}},
      {fifty + " abcd", {fifty, "abcd"}},
      {word54, {word54}},
      {"short " + word60 + " tail", {"short", word60, "tail"}},
      {word60 + "\n" + word60, {word60, word60}},
      // Source lines never share a piece.
      {"a\nb", {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(reflow_description(c.description), c.pieces);
  }
}

}  // namespace
}  // namespace testrun
