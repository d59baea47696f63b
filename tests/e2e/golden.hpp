#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace e2e {

// "exit N" or "signal N".
std::string status_text(const Outcome& outcome);

// A shell-like line for an invocation: environment settings, the program's name, its arguments
// (quoted where needed), then ">&-" when standard output is closed, "| head -c N" when only N
// bytes of it are read, and "(on a terminal)". The build directory is left out of every word.
std::string describe(const Invocation& invocation);

// Expected outputs kept in a file under tests/e2e/golden/ instead of in the test's code. A file
// is a sequence of named blocks:
//
//   === KEY
//   the block's bytes, line by line
//   === KEY (no line feed at end)
//   a block whose last line has no line feed
//
// A block is everything between its header line and the next header line; the header's
// "(no line feed at end)" drops the final line feed, which is there only so the next header
// starts a line. Lines before the first header are a comment, kept as they are. Blocks are
// patterns for `matches` ({TID}, {TIME}, {ANY}).
//
// With TESTRUN_BLESS=1 in the environment a block the output does not match is rewritten instead
// of failing the test; blocks that match are left alone, so their placeholders stay. Within a
// rewritten block, each line that still matches a line of the old block keeps the old line, so
// the diff shows only what changed (check new lines for times and thread numbers, which want
// {TIME} and {TID}). Each golden file belongs to one test, so that tests run in parallel never
// write the same file.
class GoldenFile {
 public:
  enum class Layout {
    blocks,  // named blocks, as above
    whole,   // the whole file is one block, key ""
  };

  // The file of the running test: tests/e2e/golden/<Suite>/<Test>.txt.
  GoldenFile();
  // tests/e2e/golden/<name>; `name` may contain a folder.
  explicit GoldenFile(std::string name, Layout layout = Layout::blocks);
  // Reports blocks no check asked for (a stale expectation) unless the test stopped early; in
  // bless mode drops them and writes the file when anything changed.
  ~GoldenFile();
  GoldenFile(const GoldenFile&) = delete;
  GoldenFile& operator=(const GoldenFile&) = delete;

  // Whether `actual` matches block `key` as a whole.
  ::testing::AssertionResult check(const std::string& key, const std::string& actual);
  // For outputs whose order varies: whether `actual` matches one of the blocks. Bless rewrites
  // the block that shares the most leading and trailing lines with the output, and says so,
  // since the others may want the same change.
  ::testing::AssertionResult check_one_of(const std::vector<std::string>& keys, const std::string& actual);

  // The exit status, standard output and standard error of one run, in blocks
  // "CASE: status", "CASE: stdout" and "CASE: stderr".
  void expect(const std::string& case_name, const Outcome& outcome);
  // The same with the case named after the invocation (see `describe`).
  void expect(const Invocation& invocation, const Outcome& outcome) { expect(describe(invocation), outcome); }
  // For a standard output whose order varies: one block "CASE: stdout, ORDER" per order.
  void expect(const Invocation& invocation, const Outcome& outcome, const std::vector<std::string>& orders);

  const std::string& path() const { return path_; }

 private:
  struct Block {
    std::string key;
    std::string text;
    bool used = false;
  };
  Block* find(const std::string& key);
  Block& add(const std::string& key);
  void rewrite(Block& block, const std::string& actual);
  std::string serialized() const;

  std::string path_;
  Layout layout_;
  bool bless_;
  std::string original_;  // the file as read, to write only on change
  std::string preamble_;
  std::vector<Block> blocks_;
  std::size_t last_used_ = 0;  // where a new block goes: after the one checked last
};

}  // namespace e2e
