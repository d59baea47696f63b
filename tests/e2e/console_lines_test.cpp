// Output that is not captured reaches the console a line at a time: lines of threads never
// mix, and an unfinished line is written at the end of its test, before a notice and before
// the process ends. And the worker mode: a new thread per test, or reused workers.
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

Invocation lines_program(std::initializer_list<std::string> args) {
  Invocation inv = app(args, "fixture_console_lines");
  inv.args.insert(inv.args.begin(), "--nocapture");
  return inv;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ConsoleLines, LinesOfThreadsNeverMix) {
  // JSON lines are written whole, so every line is either one of them or a test's line.
  Invocation inv = lines_program({"-Z", "unstable-options", "--format", "json", "--test-threads",
                                  "4", "lines::chatter_"});
  inv.env["TESTRUN_PREVIEW"] = "1";
  const Outcome r = run(inv);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> printed;
  std::size_t report_lines = 0;
  for (const std::string& line : lines_of(r.out)) {
    if (line.starts_with("{ \"type\": ")) {
      ++report_lines;
    } else {
      printed.push_back(line);
    }
  }
  EXPECT_EQ(report_lines, 10u);  // the suite's start and end, a start and a result per test
  std::vector<std::string> expected;
  for (const char who : {'a', 'b', 'c', 'd'}) {
    for (int i = 0; i < 500; ++i) {
      expected.push_back(std::string(1, who) + " line " + std::to_string(i) + " of 500");
    }
  }
  std::sort(printed.begin(), printed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(printed, expected);
}

TEST(ConsoleLines, UnfinishedLineIsWrittenAtTheEndOfItsTest) {
  const Outcome r = run(lines_program({"--test-threads", "1", "--exact", "lines::partial_at_the_end"}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(matches(r.out,
                      "\nrunning 1 test\ntest lines::partial_at_the_end ... no line feed at the endok\n"
                      "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 13 filtered out; "
                      "finished in {TIME}s\n\n"))
      << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(ConsoleLines, UnfinishedLineIsWrittenBeforeANotice) {
  const Outcome r = run(lines_program({"--test-threads", "1", "--exact", "lines::partial_before_a_notice"}));
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_TRUE(matches(r.err, "half a line, then\nthread 'lines::partial_before_a_notice' ({TID}) "
                             "panicked at {ANY}:\nthe failure\n" + NOTE))
      << r.err;
}

TEST(ConsoleLines, UnfinishedLineIsWrittenBeforeTheProcessEnds) {
  E2E_SKIP_IN_PROCESSES("a crash, an exit or a time limit ends only that test's process, not the run, so the rest of the run reads differently (Isolation covers it)");
  struct Case {
    const char* test;
    const char* printed;
    int exit_code;
    int signal;
  };
  for (const Case& c : {Case{"lines::partial_before_exit", "last words", 101, 0},
                        Case{"lines::partial_before_a_crash", "before the crash", -1, SIGABRT}}) {
    Invocation inv = lines_program({"--test-threads", "1", "--exact", c.test});
    inv.env["ASAN_OPTIONS"] = "handle_abort=0:detect_leaks=0";
    inv.env["TSAN_OPTIONS"] = "handle_abort=0";
    const Outcome r = run(inv);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.test;
    EXPECT_EQ(r.signal, c.signal) << c.test;
    EXPECT_TRUE(matches(r.out, "\nrunning 1 test\ntest " + std::string(c.test) + " ... " + c.printed))
        << c.test << "\n" << r.out;
  }
}

TEST(ConsoleLines, WholeLinesOfOtherTestsAreWrittenBeforeTheProcessEnds) {
  E2E_SKIP_IN_PROCESSES("tests share no process: one waits for what another does in its own");
  for (const char* ending : {"lines::ending_exit", "lines::ending_crash"}) {
    Invocation inv =
        lines_program({"--test-threads", "2", "--exact", "lines::printing_when_the_process_ends", ending});
    inv.env["ASAN_OPTIONS"] = "handle_abort=0:detect_leaks=0";
    inv.env["TSAN_OPTIONS"] = "handle_abort=0";
    const Outcome r = run(inv);
    EXPECT_NE(r.exit_code, 0) << ending;
    EXPECT_NE(r.out.find("\na whole line\n"), std::string::npos) << ending << "\n" << r.out;
  }
}

TEST(ConsoleLines, OnATerminalAWholeLineIsWrittenAtOnce) {
  E2E_SKIP_IN_PROCESSES("a crash, an exit or a time limit ends only that test's process, not the run, so the rest of the run reads differently (Isolation covers it)");
  Invocation inv = lines_program({"--test-threads", "1", "--exact", "lines::whole_line_then_quiet_end"});
  inv.stdout_is_terminal = true;
  const Outcome r = run(inv);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(matches(r.out, "\nrunning 1 test\ntest lines::whole_line_then_quiet_end ... a line on its own\n"))
      << r.out;
}

// The thread numbers two tests printed on one thread: equal on a reused worker.
bool ran_on_one_thread(const Invocation& inv) {
  const Outcome r = run(inv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> threads;
  for (const std::string& line : lines_of(r.out)) {
    const std::size_t at = line.find("thread ");
    if (at != std::string::npos) threads.push_back(line.substr(at));
  }
  EXPECT_EQ(threads.size(), 2u) << r.out;
  return threads.size() == 2 && threads[0] == threads[1];
}

TEST(WorkerModes, ReusedWorkersOnlyWhenAskedFor) {
  E2E_SKIP_IN_PROCESSES("there are no workers: TESTRUN_ISOLATE=process takes precedence over TESTRUN_REUSE_THREADS");
  const Invocation both = lines_program({"--test-threads", "1", "lines::thread_"});
  for (const auto& [value, reused] : {std::pair{"1", true}, std::pair{"0", false}, std::pair{"", false}}) {
    Invocation inv = both;
    inv.env["TESTRUN_REUSE_THREADS"] = value;
    EXPECT_EQ(ran_on_one_thread(inv), reused) << "TESTRUN_REUSE_THREADS=" << value;
  }
  // The suite's own setting reaches the programs it runs, so a second run of the suite with
  // TESTRUN_REUSE_THREADS=1 runs every program on reused workers.
  const char* suite = std::getenv("TESTRUN_REUSE_THREADS");
  EXPECT_EQ(ran_on_one_thread(both), suite != nullptr && std::string(suite) == "1");
}

// Each worker mode gives the reports of a new thread per test; two tests on two reused workers
// is also the run the sanitizer builds check for reads beyond the run list.
TEST(WorkerModes, ReusedWorkersReportAsANewThreadPerTest) {
  GoldenFile golden;
  for (const Invocation& inv : {app({"--test-threads", "2"}), app({"--test-threads", "2"}, "app_tests_fail_refresh"),
                                preview({"--format", "junit", "--test-threads", "2"})}) {
    for (const char* reuse : {"0", "1"}) {
      Invocation mode = inv;
      mode.env["TESTRUN_REUSE_THREADS"] = reuse;
      golden.expect(inv, run(mode), {"optimistic first", "dashboard first"});
    }
  }
}

}  // namespace
}  // namespace e2e
