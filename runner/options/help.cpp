/*
 * Builds the help text from option_table and two fixed blocks of prose, and writes it to
 * descriptor 1. help_text walks the table in row order and lets option_block lay out each row that
 * is not hidden. option_block takes its description from reflow_description, which cuts at line
 * feeds and leaves the packing of each source line to reflow_line.
 */
#include "runner/options/help.hpp"

#include <cstddef>

#include "runner/options/option_table.hpp"
#include "runner/text/trim.hpp"
#include "runner/text/utf8.hpp"
#include "runner/text/write_all.hpp"

namespace testrun {
namespace {

// Descriptions start after 24 columns and a piece holds up to 54 characters, so a line stays
// within 24 + 54 = 78 columns unless a single word is longer than a piece.
constexpr std::size_t description_column = 24;
constexpr std::size_t piece_width = 54;

// Packs greedily and appends to `pieces`. The open piece is local, so words of two source lines
// never share a piece.
void reflow_line(std::string_view line, std::vector<std::string>& pieces) {
  std::string piece;
  std::size_t piece_chars = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_blank(line[at])) ++at;
    // Trailing blanks end up here; going on would join an empty word and leave a blank at the
    // piece's end.
    if (at == line.size()) break;
    std::size_t end = at;
    while (end < line.size() && !is_blank(line[end])) ++end;
    const std::string_view word = line.substr(at, end - at);
    // Widths count characters, not bytes.
    const std::size_t word_chars = utf8_char_count(word);
    if (piece.empty()) {
      // The first word is taken whole whatever its length, so an overlong word gets a piece of its
      // own and is not cut.
      piece = word;
      piece_chars = word_chars;
    } else if (piece_chars + 1 + word_chars > piece_width) {
      // The added 1 is the joining blank: a piece of 50 takes a word of 3 (50 + 1 + 3 = 54), but a
      // word of 4 starts a new piece.
      pieces.push_back(std::move(piece));
      piece = word;
      piece_chars = word_chars;
    } else {
      piece += ' ';
      piece += word;
      piece_chars += 1 + word_chars;
    }
    at = end;
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
}

std::string option_block(const OptionSpec& spec) {
  std::string block = "    ";
  if (spec.letter != '\0') {
    block += '-';
    block += spec.letter;
    block += spec.long_name.empty() ? " " : ", ";
  } else {
    // As wide as "-q, ", so that long names line up with or without a letter.
    block += "    ";
  }
  if (!spec.long_name.empty()) {
    block += "--";
    block += spec.long_name;
    block += ' ';
  }
  block += spec.hint;
  // "--quiet" makes a head of 4 + 4 + 8 = 16 bytes and gets 8 blanks; "--include-ignored" makes 4
  // + 4 + 18 = 26, so its description starts on the next line.
  if (block.size() < description_column) {
    block.append(description_column - block.size(), ' ');
  } else {
    block += '\n';
    block.append(description_column, ' ');
  }
  const std::string continuation = "\n" + std::string(description_column, ' ');
  bool first = true;
  for (const std::string& piece : reflow_description(spec.description)) {
    if (!first) block += continuation;
    block += piece;
    first = false;
  }
  block += '\n';
  return block;
}

// Printed as it stands, without re-flowing, so the line breaks here are the final layout.
constexpr std::string_view notes =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n";

constexpr std::string_view attributes =
    "    `TESTRUN_TEST(name)`    - Makes the function a test to be run. The function\n"
    "                              takes no arguments.\n"
    "    `TESTRUN_BENCH(name)`   - Makes the function a benchmark to be run. The\n"
    "                              function takes one argument, the benchmark timer\n"
    "                              `testrun::Bencher&`.\n"
    "    `testrun::should_panic` - The test passes only if its code raises a failure,\n"
    "                              by a failed assertion or an explicit\n"
    "                              `testrun::raise_failure`. A message may be given\n"
    "                              that the failure text must contain:\n"
    "                              `TESTRUN_TEST(name, testrun::should_panic(\"expected text\"))`\n"
    "    `testrun::ignore`       - The test is skipped in normal runs; \"--ignored\" or\n"
    "                              \"--include-ignored\" runs it.\n";

}  // namespace

std::vector<std::string> reflow_description(std::string_view description) {
  std::vector<std::string> pieces;
  std::string_view rest = trim(description);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    reflow_line(rest.substr(0, end), pieces);
    // Needed before the next step: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return pieces;
}

std::string help_text(std::string_view program_path) {
  std::string text = "Usage: ";
  text += program_path;
  text += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  for (const OptionSpec& spec : option_table) {
    if (!spec.hidden) text += option_block(spec);
  }
  text += "\n\n";
  text += notes;
  text += attributes;
  return text;
}

void write_help(std::string_view program_path) {
  // A closed standard output loses the help, not the exit status.
  static_cast<void>(write_all(1, help_text(program_path)));
}

}  // namespace testrun
