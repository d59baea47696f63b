#pragma once

// Death tests: a check that a statement ends the process, run in a child process so that the
// test's own process goes on.
//
//   TESTRUN_ASSERT_DEATH(statement, testrun::killed_by(SIGABRT), "text")
//   TESTRUN_EXPECT_DEATH(statement, testrun::exited_with(3), "text")
//
// The check forks; the child runs the statement and must end as asked, having written the text
// (a part of what it wrote to standard output and standard error together; "" takes anything).
// A statement that returns or throws fails the check. The child is a copy of the process with
// only the calling thread: what other threads hold (locks among them) stays held there, so the
// statement had best not need them. A child still running when the process ends is killed.

#include "assert.hpp"
#include "render.hpp"

namespace testrun {

// How the child of a death check must end.
struct ProcessEnd {
  enum class Kind : unsigned char { signal, status };
  Kind kind;
  int value;
};
constexpr ProcessEnd killed_by(int signal_number) noexcept { return {ProcessEnd::Kind::signal, signal_number}; }
constexpr ProcessEnd exited_with(int status) noexcept { return {ProcessEnd::Kind::status, status}; }

namespace detail {

// How a statement run in a child process came back, for death checks with rules of their own.
struct ChildEnd {
  enum class Kind : unsigned char { returned, threw, killed, exited, unknown, not_run };
  Kind kind = Kind::unknown;
  int value = 0;        // the signal (killed) or the exit status (exited)
  int wait_status = 0;  // as waitpid gave it
  TextBuilder printed;  // what the child wrote to standard output and error, in one stream
  TextBuilder detail;   // the exception's text (threw), or why no child ran (not_run)
};

// Runs the statement in a forked child with only the calling thread, as the checks below do.
ChildEnd run_in_child(void (*run)(const void*), const void* statement);

void check_death(const CheckSite& site, const char* as_written, ProcessEnd end, const char* text,
                 std::size_t text_size, void (*run)(const void*), const void* statement);

struct DeathCheck {
  CheckSite site;

  template <class Statement, class Text>
  void operator()(const char* as_written, const Statement& statement, ProcessEnd end, const Text& text) const {
    static_assert(TextLike<Text>, "the text a death check looks for must be text (\"\" takes anything)");
    const auto view = text_view(text);
    check_death(site, as_written, end, view.data, view.size,
                [](const void* s) { (*static_cast<const Statement*>(s))(); }, &statement);
  }
};

}  // namespace detail
}  // namespace testrun

#define TESTRUN_ASSERT_DEATH ::testrun::detail::DeathCheck{TESTRUN_DETAIL_CHECK(true).site} TESTRUN_DETAIL_DEATH_
#define TESTRUN_EXPECT_DEATH ::testrun::detail::DeathCheck{TESTRUN_DETAIL_CHECK(false).site} TESTRUN_DETAIL_DEATH_
#define TESTRUN_DETAIL_DEATH_(statement, end, text) (#statement, [&]() { statement; }, end, text)
