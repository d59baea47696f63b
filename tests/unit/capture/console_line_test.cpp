// A thread's uncaptured output goes out a line at a time: what has reached the descriptor
// after each piece.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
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

struct Case {
  bool gathers_first;  // whole lines to the first pipe wait too
  std::vector<Step> steps;
};

TEST(ConsoleLine, WholeLinesGoOutAndTheRestWaits) {
  const std::string long_line = std::string(3999, 'x') + "\n";
  const std::string next = "next line\n";
  const std::string third = std::string(99, 'z') + "\n";
  const std::string fill = std::string(ConsoleLine::gathered - 3, 'f') + "\n";  // after "a\n"
  std::string run;  // longer than a gathering, in one piece
  while (run.size() <= ConsoleLine::gathered) run += "a line of a long run\n";
  const std::vector<Case> cases = {
      {false, {{0, "chatty ", "", ""}, {0, "line", "", ""}, {0, "\n", "chatty line\n", ""}}},
      {false, {{0, "one\ntwo\nthr", "one\ntwo\n", ""}, {0, "ee\n", "three\n", ""}}},
      // The other descriptor gets its bytes only after the unfinished line before them.
      {false, {{0, "half", "", ""}, {1, "other\n", "half", "other\n"}}},
      {false, {{0, "half", "", ""}, {0, "<flush>", "half", ""}, {0, "<flush>", "", ""}}},
      {true, {{0, "one\n", "", ""}, {0, "two\nthr", "", ""}, {0, "<flush>", "one\ntwo\nthr", ""}}},
      {true, {{0, "whole\nhalf", "", ""}, {1, "other\n", "whole\nhalf", "other\n"}}},
      {true, {{1, "first\n", "", "first\n"}, {0, "whole\n", "", ""}, {1, "x", "whole\n", ""}}},
      // Gathered lines go out before they would pass a pipe's atomic write, at a line boundary.
      {true, {{0, long_line, "", ""}, {0, next, "", ""}, {0, third, long_line + next, ""},
              {0, "<flush>", third, ""}}},
      {true, {{0, "before\n", "", ""}, {0, run + "after", "before\n" + run, ""}}},
      // Whole lines that fill the gathering exactly go out; one byte less waits.
      {true, {{0, "a\n", "", ""}, {0, fill, "a\n" + fill, ""}}},
      {true, {{0, "a\n", "", ""}, {0, fill.substr(1), "", ""},
              {0, "<flush>", "a\n" + fill.substr(1), ""}}},
      // A line longer than a gathering waits for its line feed, then goes out at once.
      {true, {{0, std::string(5000, 'x'), "", ""}, {0, "y", "", ""},
              {0, "\n", std::string(5000, 'x') + "y\n", ""}}},
      // What stays behind a write-out keeps its line feeds for the next one.
      {true, {{0, long_line, "", ""}, {0, "half", "", ""}, {0, third, long_line, ""},
              {0, long_line, "half" + third, ""}, {0, "<flush>", long_line, ""}}},
  };
  for (const Case& c : cases) {
    Pipe first, second;
    ConsoleLine line(c.gathers_first ? first.fd() : -1);
    for (const Step& step : c.steps) {
      if (step.piece == "<flush>") {
        line.flush();
      } else {
        line.write(step.to == 0 ? first.fd() : second.fd(), step.piece);
      }
      EXPECT_EQ(first.written(), step.first_gets) << "after \"" << step.piece.substr(0, 20) << "\"";
      EXPECT_EQ(second.written(), step.second_gets) << "after \"" << step.piece.substr(0, 20) << "\"";
    }
  }
}

TEST(ConsoleLine, AVeryLongLineGoesOutInPieces) {
  for (const bool gathers : {false, true}) {
    Pipe pipe;
    ConsoleLine line(gathers ? pipe.fd() : -1);
    const std::string piece(1024, 'x');
    std::size_t sent = 0;
    while (sent < ConsoleLine::longest_line - piece.size()) {
      line.write(pipe.fd(), piece);
      sent += piece.size();
    }
    EXPECT_EQ(pipe.written(), "") << gathers;
    line.write(pipe.fd(), piece);
    EXPECT_EQ(pipe.written().size(), ConsoleLine::longest_line) << gathers;
  }
}

// A thread that has gathered lines and is still running when the process ends: the ending
// thread writes them, once, and only in the process that started the thread.
TEST(ConsoleLine, TheEndOfTheProcessWritesWhatOtherThreadsGathered) {
  Pipe pipe;
  std::promise<void> gathered, ending_done;
  std::shared_future<void> done = ending_done.get_future().share();
  std::thread other([&] {
    ConsoleLine line(pipe.fd());
    line.write(pipe.fd(), "gathered\nunfinished");
    gathered.set_value();
    done.wait();
    line.write(pipe.fd(), " line\n");
    line.flush();
  });
  gathered.get_future().wait();
  EXPECT_EQ(pipe.written(), "");

  const pid_t child = ::fork();
  if (child == 0) {
    testrun::flush_console_lines();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(pipe.written(), "") << "a forked child wrote its parent's lines";

  testrun::flush_console_lines();
  EXPECT_EQ(pipe.written(), "gathered\n");
  testrun::flush_console_lines();
  EXPECT_EQ(pipe.written(), "");
  ending_done.set_value();
  other.join();
  EXPECT_EQ(pipe.written(), "unfinished line\n");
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
  // Within the small blocks, into a mapped one, through remapping it, and past the pages made
  // ready ahead of the writes in a large one.
  for (const int lines : {200, 20000, 300000, 1500000}) {
    testrun::OutputBytes bytes;
    std::string expected;
    for (int i = 0; i < lines; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      ASSERT_TRUE(bytes.append(line));
      expected += line;
    }
    EXPECT_EQ(bytes.view(), expected) << lines;
    const testrun::OutputBytes copy = bytes;
    EXPECT_EQ(copy.view(), expected) << lines;
    testrun::OutputBytes moved = std::move(bytes);
    EXPECT_EQ(moved.view(), expected) << lines;
    testrun::OutputBytes assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.view(), expected) << lines;
  }
}

// Appends longer than the pages made ready, ending off a page's edge, then short ones up to and
// past the block's end; and all again once cleared.
TEST(OutputBytes, AppendsOfAnyLengthAroundThePagesMadeReady) {
  testrun::OutputBytes bytes;
  const std::string small((3 << 20) + 100, 'a');
  const std::string large((9 << 20) + 4000, 'b');
  const std::string line(1000, 'c');
  for (int round = 0; round < 2; ++round) {
    std::string expected = small + large;
    ASSERT_TRUE(bytes.append(small));
    ASSERT_TRUE(bytes.append(large));
    while (expected.size() < (40 << 20)) {
      ASSERT_TRUE(bytes.append(line));
      expected += line;
    }
    EXPECT_EQ(bytes.view(), expected) << round;
    bytes.clear();
  }
}

}  // namespace
