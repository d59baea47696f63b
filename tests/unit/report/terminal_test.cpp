/*
 * Checks the outputs a console report is written through, from the choice of colour codes down to
 * the bytes that arrive. The colour tests put a terminal over a string output and compare the
 * shared string, so escape codes show up as plain text. The stdout tests point the real descriptor
 * at a pipe or a capture for a limited scope, and the output under test has to be used inside that
 * scope. Throughout, a returned error code converts to true on failure, so EXPECT_FALSE on a call
 * means that it succeeded.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "runner/report/output.hpp"
#include "runner/report/terminal.hpp"
#include "runner/report/writers.hpp"
#include "support/descriptors.hpp"

namespace testrun {
namespace {

// Sends one green word through the terminal and returns what reached the sink. Every call must
// succeed even where no codes are written, so callers tell the cases apart by the text alone.
std::string through(std::unique_ptr<ReportOutput> terminal_over, const std::shared_ptr<std::string>& sink) {
  EXPECT_TRUE(terminal_over->is_color_terminal());
  EXPECT_FALSE(terminal_over->set_foreground(TermColor::green));
  EXPECT_FALSE(terminal_over->write_all("ok"));
  EXPECT_FALSE(terminal_over->reset_colors());
  EXPECT_FALSE(terminal_over->flush());
  return *sink;
}

TEST(ConsoleTerminal, MinttyGetsBuiltInCodesWhenTermHasNoEntry) {
  auto sink = std::make_shared<std::string>();
  EXPECT_EQ(through(choose_console_terminal("no-such-terminal", "mintty.exe", string_output(sink)), sink),
            "\x1b[32mok\x1b[0m");
  // A foreground code is 30 plus the colour's index: 1 gives 31, 6 gives 36, and green above is 2,
  // hence 32. Index 8 is past the eight colours and stays empty.
  const TermDescription builtin = builtin_8_color_description();
  EXPECT_EQ(builtin.foreground[1], "\x1b[31m");
  EXPECT_EQ(builtin.foreground[6], "\x1b[36m");
  EXPECT_EQ(builtin.foreground[8], "");
}

TEST(ConsoleTerminal, OtherwiseColourCallsHaveNoEffect) {
  struct Case {
    std::optional<std::string> term;
    std::optional<std::string> msyscon;
  };
  for (const Case& c : {Case{std::nullopt, "mintty.exe"}, Case{"no-such-terminal", std::nullopt},
                        Case{"no-such-terminal", "xterm"}, Case{"", "mintty.exe"}}) {
    auto sink = std::make_shared<std::string>();
    // An empty TERM has no entry, so mintty's codes apply to it as to any unknown name. Built
    // without the terminal library, every TERM that is set gets the built-in codes.
    const bool builtin = c.term == "" || (!TESTRUN_TESTS_HAVE_TERMINFO && c.term.has_value());
    const std::string expected = builtin ? "\x1b[32mok\x1b[0m" : "ok";
    EXPECT_EQ(through(choose_console_terminal(c.term, c.msyscon, string_output(sink)), sink), expected);
  }
}

TEST(ConsoleTerminal, ColourBeyondTheCountWritesNothing) {
  // The entry must exist and yet offer no colours, in either build; the assertion guards the
  // dereference below.
  const std::optional<TermDescription> dumb = read_terminfo("dumb");
  ASSERT_TRUE(dumb.has_value());
  auto sink = std::make_shared<std::string>();
  ColorTerminal terminal(string_output(sink), *dumb);
  EXPECT_FALSE(terminal.set_foreground(TermColor::red));
  EXPECT_FALSE(terminal.reset_colors());
  EXPECT_EQ(*sink, "");
  // With the terminal library an unknown name has no description; without it, one is returned all
  // the same.
  EXPECT_EQ(read_terminfo("no-such-terminal").has_value(), !TESTRUN_TESTS_HAVE_TERMINFO);
}

TEST(PlainStdout, WritesEverythingThroughAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string big(1 << 20, 'x');  // far beyond a pipe's buffer: short writes happen
  std::string received;
  // The reader must already be running when the write starts, since a full pipe blocks the writer.
  // Its loop ends when read returns 0, which needs every write end closed.
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) received.append(buf, static_cast<std::size_t>(n));
  });
  {
    // Once fds[1] is closed, stdout is the pipe's only write end here, so leaving this scope is
    // what lets the reader finish; joining inside it would hang.
    const test_support::Redirect redirect(STDOUT_FILENO, fds[1]);
    ::close(fds[1]);
    const auto out = plain_stdout();
    EXPECT_FALSE(out->is_color_terminal());
    EXPECT_FALSE(out->write_all(big));
    EXPECT_FALSE(out->flush());
  }
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received.size(), big.size());
}

TEST(PlainStdout, ClosedPipeIsAnError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  struct sigaction ignore {};
  struct sigaction previous {};
  // By default SIGPIPE would kill the test process; ignored, it lets the write fail with EPIPE
  // instead. The previous handling is put back afterwards.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  std::error_code error;
  {
    const test_support::Redirect redirect(STDOUT_FILENO, fds[1]);
    // The error is kept and checked after the scope, when stdout no longer leads to the broken
    // pipe and a failure message can be seen.
    error = plain_stdout()->write_all("lost");
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::close(fds[1]);
  EXPECT_EQ(error, std::error_code(EPIPE, std::system_category()));
}

// A line's pieces look at the descriptor once, at the first; a write outside a line and the next
// line look again, and find the descriptor that now names another file.
TEST(PlainStdout, EachLineLooksAtTheDescriptorAgain) {
  const test_support::CapturedDescriptor first(STDOUT_FILENO);
  ASSERT_TRUE(first.ok());
  const auto out = plain_stdout();
  out->begin_line();
  EXPECT_FALSE(out->write_all("test a ... "));
  EXPECT_FALSE(out->write_all("ok\n"));
  out->end_line();
  const test_support::CapturedDescriptor second(STDOUT_FILENO);
  ASSERT_TRUE(second.ok());
  // The output was made while the first capture held stdout, so this write must fail and leave the
  // second capture empty.
  EXPECT_TRUE(out->write_all("\n"));
  out->begin_line();
  EXPECT_TRUE(out->write_all("test b ... "));
  out->end_line();
  EXPECT_EQ(second.text(), "");
  EXPECT_EQ(first.text(), "test a ... ok\n");
}

TEST(StringOutput, MarksColoursOnlyAsATerminal) {
  for (const bool terminal : {true, false}) {
    auto sink = std::make_shared<std::string>();
    const auto out = string_output(sink, terminal);
    EXPECT_EQ(out->is_color_terminal(), terminal);
    EXPECT_FALSE(out->set_foreground(TermColor::cyan));
    EXPECT_FALSE(out->write_all("w"));
    EXPECT_FALSE(out->reset_colors());
    // Cyan has index 6, hence the mark; without a terminal the same calls succeed and leave only
    // the text.
    EXPECT_EQ(*sink, terminal ? "{color:6}w{reset}" : "w");
  }
}

TEST(ConsoleColour, ModeRule) {
  struct Case {
    ColorMode mode;
    bool no_capture;
    bool terminal;
    bool colour;
  };
  // The modes always and never decide alone, against both flags. The automatic mode needs a
  // terminal and also no_capture unset: the fourth row has a terminal but still gets no colour.
  const Case cases[] = {
      {ColorMode::always, true, false, true},      {ColorMode::never, false, true, false},
      {ColorMode::auto_color, false, true, true},  {ColorMode::auto_color, true, true, false},
      {ColorMode::auto_color, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(console_uses_color(c.mode, c.no_capture, c.terminal), c.colour);
  }
}

}  // namespace
}  // namespace testrun
