// A thread's uncaptured output goes out a line at a time: what has reached the descriptor
// after each piece.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/capture/console_line.hpp"
#include "runner/capture/output_bytes.hpp"

namespace {

using testrun::ConsoleLine;

// Both ends of a pipe; reading takes what has been written so far.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(ends_, O_NONBLOCK) != 0) ends_[0] = ends_[1] = -1;
  }
  ~Pipe() {
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  int fd() const { return ends_[1]; }
  std::string written() const {
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(ends_[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }

 private:
  int ends_[2];
};

struct Step {
  int to;  // 0 or 1: which of the two pipes
  std::string piece;  // "<flush>" flushes instead
  std::string first_gets;
  std::string second_gets;
};

TEST(ConsoleLine, WholeLinesGoOutAndTheRestWaits) {
  const std::vector<std::vector<Step>> cases = {
      {{0, "chatty ", "", ""}, {0, "line", "", ""}, {0, "\n", "chatty line\n", ""}},
      {{0, "one\ntwo\nthr", "one\ntwo\n", ""}, {0, "ee\n", "three\n", ""}},
      // The other descriptor gets its bytes only after the unfinished line before them.
      {{0, "half", "", ""}, {1, "other\n", "half", "other\n"}},
      {{0, "half", "", ""}, {0, "<flush>", "half", ""}, {0, "<flush>", "", ""}},
  };
  for (const std::vector<Step>& steps : cases) {
    Pipe first, second;
    ConsoleLine line;
    for (const Step& step : steps) {
      if (step.piece == "<flush>") {
        line.flush();
      } else {
        line.write(step.to == 0 ? first.fd() : second.fd(), step.piece);
      }
      EXPECT_EQ(first.written(), step.first_gets) << "after \"" << step.piece << "\"";
      EXPECT_EQ(second.written(), step.second_gets) << "after \"" << step.piece << "\"";
    }
  }
}

TEST(ConsoleLine, AVeryLongLineGoesOutInPieces) {
  Pipe pipe;
  ConsoleLine line;
  const std::string piece(1024, 'x');
  std::size_t sent = 0;
  while (sent < ConsoleLine::longest_line - piece.size()) {
    line.write(pipe.fd(), piece);
    sent += piece.size();
  }
  EXPECT_EQ(pipe.written(), "");
  line.write(pipe.fd(), piece);
  EXPECT_EQ(pipe.written().size(), ConsoleLine::longest_line);
}

TEST(ConsoleLine, TheScopeWritesWhatIsLeftAndGivesTheLineBack) {
  Pipe pipe;
  EXPECT_EQ(testrun::current_console_line(), nullptr);
  {
    const testrun::ScopedConsoleLine scope;
    ASSERT_NE(testrun::current_console_line(), nullptr);
    testrun::current_console_line()->write(pipe.fd(), "unfinished");
    EXPECT_EQ(pipe.written(), "");
  }
  EXPECT_EQ(pipe.written(), "unfinished");
  EXPECT_EQ(testrun::current_console_line(), nullptr);
}

TEST(OutputBytes, GrowsWithoutLosingWhatItHolds) {
  testrun::OutputBytes bytes;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(bytes.append(line));
    expected += line;
  }
  EXPECT_EQ(bytes.view(), expected);
  const testrun::OutputBytes copy = bytes;
  EXPECT_EQ(copy.view(), expected);
  testrun::OutputBytes moved = std::move(bytes);
  EXPECT_EQ(moved.view(), expected);
}

}  // namespace
