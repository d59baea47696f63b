/*
 * Compares program output with patterns kept in golden files, and rewrites those files when
 * TESTRUN_BLESS is 1. The constructor splits a file into keyed blocks, the checks look blocks up
 * and mark them used, and the destructor deals with the unused ones and writes blessed changes
 * back. Changes stay in memory until then, so a GoldenFile has to live until the last check of its
 * test. The position of the block used last carries over from check to check and decides where a
 * new block goes.
 */
#include "e2e/golden.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>

namespace e2e {
namespace {

const std::string HEADER = "=== ";
// Ends the header of a block whose text lacks a final line feed. The next header needs a line of
// its own, so serialized() adds a line feed there, and this mark tells the constructor to take it
// off again.
const std::string NO_LINE_FEED = " (no line feed at end)";

bool bless_mode() {
  const char* value = std::getenv("TESTRUN_BLESS");
  return value != nullptr && std::string_view(value) == "1";
}

// Gives one line more than there are line feeds: "a\nb\n" becomes "a", "b", "" and empty text a
// single "". That is why joined() restores the text exactly.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));  // "" after a final line feed
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\n") + lines[i];
  return text;
}

// The actual text, except that each line paired with a line of the old pattern (a longest
// common subsequence of matching lines) keeps the pattern's line.
std::string merged(const std::string& old_pattern, const std::string& actual) {
  const std::vector<std::string> old_lines = lines_of(old_pattern);
  const std::vector<std::string> new_lines = lines_of(actual);
  const std::size_t n = old_lines.size(), m = new_lines.size();
  // common[i][j] is the most lines that can be paired between the old lines from i on and the new
  // ones from j on. The extra row and column of zeros stand for a side that has run out. Filling
  // from the end lets the walk below go forward. Time and memory grow with n times m.
  std::vector<std::vector<std::size_t>> common(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      common[i][j] = matches(new_lines[j], old_lines[i]) ? common[i + 1][j + 1] + 1
                                                         : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  std::vector<std::string> out;
  // Old lines a, P, c and new lines a, x, d, where P matches x, give a, P, d: c is passed over on
  // the tie, then d is taken as it is. Old lines still left when the new ones run out are dropped.
  for (std::size_t i = 0, j = 0; j < m;) {
    if (i < n && matches(new_lines[j], old_lines[i]) && common[i][j] == common[i + 1][j + 1] + 1) {
      out.push_back(old_lines[i++]);
      ++j;
    } else if (i < n && common[i + 1][j] >= common[i][j + 1]) {
      ++i;
    } else {
      out.push_back(new_lines[j++]);
    }
  }
  std::string text = joined(out);
  // Lines that match one by one need not add up to a pattern that matches the whole text, so the
  // result is tried once more and the plain output taken if it fails.
  return matches(actual, text) ? text : actual;
}

// How many leading and trailing lines of `actual` the pattern's lines match.
std::size_t shared_ends(const std::string& pattern, const std::string& actual) {
  // The tail may use only lines the head left over, so no line counts twice. Pattern lines a, b
  // against a, x, b give head 1 and tail 1, together 2.
  const std::vector<std::string> p = lines_of(pattern), a = lines_of(actual);
  const std::size_t most = std::min(p.size(), a.size());
  std::size_t head = 0, tail = 0;
  while (head < most && matches(a[head], p[head])) ++head;
  while (tail < most - head && matches(a[a.size() - 1 - tail], p[p.size() - 1 - tail])) ++tail;
  return head + tail;
}

// Quotes a word for the shell unless each character is plain. An empty word becomes '' so that it
// stays visible, and a quote inside closes the string, is escaped and opens it again: it's becomes
// 'it'\''s'.
std::string quoted(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./:=,+%@").find(c) != std::string_view::npos;
  });
  if (plain) return word;
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Golden keys must be the same in every build tree, so each occurrence of the build directory
// goes: with BUILD_DIR at /b, /b/app_tests becomes app_tests.
std::string without_build_dir(std::string word) {
  const std::string dir = std::string(BUILD_DIR) + "/";
  for (std::size_t at; (at = word.find(dir)) != std::string::npos;) word.erase(at, dir.size());
  return word;
}

}  // namespace

// Names the file after the running test, as in Faults/RefusedThreadStart.txt. It must be
// constructed inside a test, as gtest has no current test info elsewhere.
GoldenFile::GoldenFile()
    : GoldenFile([] {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string(test->test_suite_name()) + "/" + test->name() + ".txt";
      }()) {}

GoldenFile::GoldenFile(std::string name, Layout layout)
    : path_(std::string(SOURCE_DIR) + "/tests/e2e/golden/" + std::move(name)),
      layout_(layout),
      bless_(bless_mode()) {
  std::ifstream in(path_, std::ios::binary);
  if (!in && !bless_) ADD_FAILURE() << "no golden file " << path_ << " (TESTRUN_BLESS=1 writes it)";
  original_ = read_file(path_);
  if (layout_ == Layout::whole) {
    // The whole file is a single block under the empty key, with no headers looked for.
    if (in) blocks_.push_back({"", original_});
    return;
  }
  Block* current = nullptr;
  bool drop_line_feed = false;
  // Runs when a block is complete, at the next header and after the last line, while
  // drop_line_feed still belongs to that block.
  const auto close = [&] {
    if (current == nullptr) return;
    if (drop_line_feed && current->text.ends_with('\n')) current->text.pop_back();
  };
  std::size_t start = 0;
  while (start < original_.size()) {
    std::size_t end = original_.find('\n', start);
    // The line keeps its line feed; a last line without one ends with the file.
    end = end == std::string::npos ? original_.size() : end + 1;
    const std::string_view line(original_.data() + start, end - start);
    if (line.starts_with(HEADER)) {
      close();
      std::string key(line.substr(HEADER.size()));
      if (key.ends_with('\n')) key.pop_back();
      drop_line_feed = key.ends_with(NO_LINE_FEED);
      if (drop_line_feed) key.resize(key.size() - NO_LINE_FEED.size());
      // find() returns the first block with a key, so a second one could never be reached by a
      // check.
      if (find(key) != nullptr) ADD_FAILURE() << path_ << ": block \"" << key << "\" given twice";
      blocks_.push_back({key, ""});
      // push_back may move the blocks, so the pointer is taken anew after each one.
      current = &blocks_.back();
    } else if (current != nullptr) {
      current->text += line;
    } else {
      // Text before the first header is kept so that serialized() can write it back.
      preamble_ += line;
    }
    start = end;
  }
  close();
}

GoldenFile::~GoldenFile() {
  // The test stopped before its last check.
  if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;
  // When blessing, unused blocks are removed; otherwise the predicate returns false for them too,
  // so each is reported and nothing is erased.
  const auto stale = std::remove_if(blocks_.begin(), blocks_.end(), [&](const Block& b) {
    if (b.used) return false;
    if (!bless_) ADD_FAILURE() << path_ << ": no check uses block \"" << b.key << "\" (TESTRUN_BLESS=1 drops it)";
    return bless_;
  });
  blocks_.erase(stale, blocks_.end());
  if (!bless_) return;
  const std::string text = serialized();
  if (text == original_) return;
  // The new text is written in the same directory, as a rename cannot cross file systems, and the
  // inner scope closes the stream before the rename.
  const std::string temporary = path_ + ".new";
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  {
    std::ofstream out(temporary, std::ios::binary);
    out << text;
    if (!out.flush()) ADD_FAILURE() << "cannot write " << temporary;
  }
  if (std::rename(temporary.c_str(), path_.c_str()) != 0) ADD_FAILURE() << "cannot replace " << path_;
  std::cerr << "blessed " << path_ << "\n";
}

// The pointer is good only until blocks_ next grows or shrinks; null means no such block.
GoldenFile::Block* GoldenFile::find(const std::string& key) {
  const auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& b) { return b.key == key; });
  return it == blocks_.end() ? nullptr : &*it;
}

// Puts the block right after the one used last, so the file follows the order of the checks: with
// last_used_ at 2 of five blocks, the new one gets index 3 and the later two move up. In an empty
// file it gets index 0.
GoldenFile::Block& GoldenFile::add(const std::string& key) {
  const std::size_t at = std::min(last_used_ + (blocks_.empty() ? 0 : 1), blocks_.size());
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(at), Block{key, "", false});
  return blocks_[at];
}

// Merging keeps the placeholders of lines that still match, where plain output would replace them
// with this run's values.
void GoldenFile::rewrite(Block& block, const std::string& actual) {
  block.text = merged(block.text, actual);
  std::cerr << "rewriting block \"" << block.key << "\" of " << path_ << "\n";
}

::testing::AssertionResult GoldenFile::check(const std::string& key, const std::string& actual) {
  return check_one_of({key}, actual);
}

::testing::AssertionResult GoldenFile::check_one_of(const std::vector<std::string>& keys,
                                                    const std::string& actual) {
  std::vector<std::size_t> found;  // indices: adding a block moves the others
  for (const std::string& key : keys) {
    // Each key must have a block, even when an earlier one would match the output.
    Block* block = find(key);
    if (block == nullptr && bless_) block = &add(key);
    if (block == nullptr) {
      return ::testing::AssertionFailure() << path_ << " has no block \"" << key << "\" (TESTRUN_BLESS=1 adds it); "
                                           << "the output was:\n" << actual;
    }
    // Marked before any comparison, so an alternative that did not occur in this run is not taken
    // for stale.
    block->used = true;
    last_used_ = static_cast<std::size_t>(block - blocks_.data());
    found.push_back(last_used_);
  }
  for (const std::size_t at : found) {
    if (matches(actual, blocks_[at].text)) return ::testing::AssertionSuccess();
  }
  if (bless_) {
    // Only the block closest to the output is rewritten, so the other accepted alternatives
    // survive. On a tie the first key given wins.
    const std::size_t nearest = *std::max_element(found.begin(), found.end(), [&](std::size_t a, std::size_t b) {
      return shared_ends(blocks_[a].text, actual) < shared_ends(blocks_[b].text, actual);
    });
    rewrite(blocks_[nearest], actual);
    for (const std::size_t other : found) {
      if (other != nearest) std::cerr << "  block \"" << blocks_[other].key << "\" may want the same change\n";
    }
    return ::testing::AssertionSuccess();
  }
  auto failure = ::testing::AssertionFailure() << "output:\n" << actual << "\n";
  for (const std::size_t at : found) {
    failure << "---- does not match block \"" << blocks_[at].key << "\" of " << path_ << ":\n" << blocks_[at].text << "\n";
  }
  return failure << "---- (TESTRUN_BLESS=1 rewrites the block when the change is intended)";
}

void GoldenFile::expect(const std::string& case_name, const Outcome& outcome) {
  // The added line feed lets the status block end like ordinary text, without the mark in its
  // header. EXPECT_TRUE goes on after a failure, so one run reports, or blesses, all three parts.
  EXPECT_TRUE(check(case_name + ": status", status_text(outcome) + "\n"));
  EXPECT_TRUE(check(case_name + ": stdout", outcome.out));
  EXPECT_TRUE(check(case_name + ": stderr", outcome.err));
}

void GoldenFile::expect(const Invocation& invocation, const Outcome& outcome,
                        const std::vector<std::string>& orders) {
  const std::string name = describe(invocation);
  std::vector<std::string> keys;
  // Each order has its own stdout block and matching one of them is enough, while status and
  // stderr have a single block each.
  for (const std::string& order : orders) keys.push_back(name + ": stdout, " + order);
  EXPECT_TRUE(check(name + ": status", status_text(outcome) + "\n"));
  EXPECT_TRUE(check_one_of(keys, outcome.out));
  EXPECT_TRUE(check(name + ": stderr", outcome.err));
}

std::string GoldenFile::serialized() const {
  if (layout_ == Layout::whole) return blocks_.empty() ? "" : blocks_.front().text;
  std::string text = preamble_;
  for (const Block& block : blocks_) {
    // Empty text counts as ended: its header is followed directly by the next one, and reading
    // that back gives empty text again.
    const bool line_feed = block.text.empty() || block.text.ends_with('\n');
    text += HEADER + block.key + (line_feed ? "" : NO_LINE_FEED) + "\n" + block.text + (line_feed ? "" : "\n");
    // Such a line would start a new block when the file is next read, splitting this one.
    for (const std::string& line : lines_of(block.text)) {
      if (line.starts_with(HEADER)) ADD_FAILURE() << "block \"" << block.key << "\" has a line that reads as a header";
    }
  }
  return text;
}

// A signal takes precedence over the exit code: signal 11 gives "signal 11", and without a signal
// exit code 101 gives "exit 101".
std::string status_text(const Outcome& outcome) {
  return outcome.signal != 0 ? "signal " + std::to_string(outcome.signal) : "exit " + std::to_string(outcome.exit_code);
}

// The result serves as a key in golden files, so a change in its form leaves the existing blocks
// unfound. Running /b/app_tests with --exact a::b and TESTRUN_ISOLATE=process gives
// "TESTRUN_ISOLATE=process app_tests --exact a::b".
std::string describe(const Invocation& invocation) {
  std::string line;
  for (const auto& [name, value] : invocation.env) line += name + "=" + quoted(without_build_dir(value)) + " ";
  const std::size_t slash = invocation.program.rfind('/');
  line += quoted(without_build_dir(slash == std::string::npos ? invocation.program : invocation.program.substr(slash + 1)));
  for (const std::string& arg : invocation.args) line += " " + quoted(without_build_dir(arg));
  // These endings keep apart invocations that differ only in how they are run; a stdout_limit of
  // 100 adds " | head -c 100".
  if (invocation.close_stdout) line += " >&-";
  if (invocation.stdout_limit) line += " | head -c " + std::to_string(*invocation.stdout_limit);
  if (invocation.stdout_is_terminal) line += " (on a terminal)";
  if (invocation.cwd) line += " (in " + quoted(*invocation.cwd) + ")";
  return line;
}

}  // namespace e2e
