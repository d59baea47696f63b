// Whole outputs of runs with the console reports.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

TEST(ConsoleRun, PrettyPassingRunInEitherOrder) {
  GoldenFile golden;
  for (const auto& inv : {app({}), app({"--test-threads", "4"})}) {
    golden.expect(inv, run(inv), {"optimistic first", "dashboard first"});
  }
}

TEST(ConsoleRun, OneThreadRunsInRegisteredOrder) {
  Invocation by_variable = app({});
  by_variable.env["TESTRUN_THREADS"] = "1";
  GoldenFile golden;
  for (const auto& inv : {app({"--test-threads", "1"}), by_variable}) {
    golden.expect(inv, run(inv));
  }
}

TEST(ConsoleRun, OutputOfAStaticInitialiserComesBeforeTheRun) {
  // Standard output is a pipe, so the stream held that text back until the runner flushed it.
  GoldenFile golden;
  const Invocation inv = app({"--test-threads", "1"}, "fixture_small");
  golden.expect(inv, run(inv));
}

TEST(ConsoleRun, ABenchmarkIsMeasuredForAboutASecondWhateverItsRoutineCosts) {
  // A routine of 2 ms: 5,000 calls of it took over 10 s. Its figure is some millions of
  // nanoseconds, more on a machine too busy to give it the processor when it wants it.
  const auto started = std::chrono::steady_clock::now();
  const Outcome r = run(app({"--bench"}, "fixture_costly_bench"));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(matches(r.out, "\nrunning 1 test\ntest costly::two_milliseconds ... bench: {ANY},{ANY},{ANY} ns/iter (+/- {ANY})\n\n"
                             "test result: ok. 0 passed; 0 failed; 0 ignored; 1 measured; 0 filtered out; "
                             "finished in {TIME}s\n\n"))
      << r.out;
  EXPECT_LE(took, std::chrono::seconds(3));
}

TEST(ConsoleRun, SelectionsAndModes) {
  GoldenFile golden;
  for (const Invocation& inv : {
           app({"nothing-matches"}),
           app({"dashboard"}),
           app({"--bench"}),
           app({"--show-output", "--test-threads", "1"}),
           app({"-q", "--test-threads", "1"}),
           app({"--ignored"}),
           preview({"--shuffle-seed", "4", "--test-threads", "1"}),
           preview({"--shuffle-seed", "0", "--test-threads", "1"}),
       }) {
    golden.expect(inv, run(inv));
  }
}

TEST(ConsoleRun, ColourOnATerminalAndNever) {
  const std::string green_ok = "\x1b[32mok\x1b(B\x1b[m";
  Invocation always = app({"--color", "always", "--test-threads", "1"});
  always.env["TERM"] = "xterm-256color";
  if (!built_with_terminfo) {
    const std::string out = run(always).out;
    EXPECT_NE(out.find("\x1b[32mok\x1b[0m"), std::string::npos) << out;
    GTEST_SKIP() << "built without the terminal library: every TERM gets the built-in colours, not "
                    "the terminal's own that the golden outputs hold";
  }
  GoldenFile golden;
  golden.expect(always, run(always));

  // auto colours on a terminal, but not with capture off; never means never.
  Invocation on_tty = app({"--test-threads", "1"});
  on_tty.env["TERM"] = "xterm-256color";
  on_tty.stdout_is_terminal = true;
  EXPECT_NE(run(on_tty).out.find(green_ok), std::string::npos);
  Invocation nocapture = on_tty;
  nocapture.args.push_back("--nocapture");
  Invocation never = on_tty;
  never.args.insert(never.args.end(), {"--color", "never"});
  for (const auto& inv : {nocapture, never}) {
    golden.expect(inv, run(inv));
  }

  // The built-in colours of the terminal emulator with no terminfo entry for its TERM.
  Invocation mintty = always;
  mintty.env["TERM"] = "no-such-terminal";
  mintty.env["MSYSCON"] = "mintty.exe";
  EXPECT_NE(run(mintty).out.find("\x1b[32mok\x1b[0m"), std::string::npos);
}

TEST(ConsoleRun, FailingDashboardTestInBothReports) {
  GoldenFile golden;
  for (const char* program : {"app_tests_fail_refresh", "app_tests_no_record"}) {
    for (const Invocation& inv : {app({}, program), app({"-q"}, program)}) {
      golden.expect(inv, run(inv), {"optimistic first", "dashboard first"});
    }
  }
}

TEST(ConsoleRun, NoCaptureSendsTheNoticeToStandardError) {
  const Invocation inv = app({"--nocapture", "--test-threads", "1"}, "app_tests_fail_refresh");
  GoldenFile golden;
  golden.expect(inv, run(inv));
}

TEST(ConsoleRun, BacktraceModes) {
  for (const char* value : {"0", "1", "full", ""}) {
    Invocation inv = app({"--test-threads", "1"}, "app_tests_fail_refresh");
    inv.env["TESTRUN_BACKTRACE"] = value;
    const Outcome r = run(inv);
    EXPECT_EQ(r.exit_code, 101);
    const bool off = std::string(value) == "0";
    EXPECT_EQ(r.out.find(NOTE) != std::string::npos, off) << value << "\n" << r.out;
    EXPECT_EQ(r.out.find("stack backtrace:") != std::string::npos, !off) << value << "\n" << r.out;
    // Either way the notice itself comes first, unchanged.
    EXPECT_TRUE(matches(r.out, "{ANY}" + dash_notice("6901:9", "assertion failed: ui_receipt.succeeded", off) +
                                   "{ANY}"))
        << r.out;
  }
}

TEST(ConsoleRun, EnsureTimeWithZeroLimitsFailsBothTests) {
  Invocation pretty = preview({"--ensure-time", "--test-threads", "1"});
  pretty.env["TESTRUN_TIME_UNIT"] = "0,0";
  GoldenFile golden;
  golden.expect(pretty, run(pretty));

  Invocation terse = pretty;
  terse.args.push_back("-q");
  golden.expect(terse, run(terse));

  // The limits reach a test in a process of its own, which settles its outcome there.
  Invocation in_process = pretty;
  in_process.env["TESTRUN_ISOLATE"] = "process";
  golden.expect(pretty, run(in_process));
}

TEST(ConsoleRun, FailFastStopsAfterTheFirstFailure) {
  // Seed 0 starts the dashboard test first.
  const Invocation inv = preview({"--fail-fast", "--shuffle-seed", "0", "--test-threads", "1"},
                                "app_tests_fail_refresh");
  GoldenFile golden;
  golden.expect(inv, run(inv));
}

// The pieces a program writes to descriptor 1 from its first thread, in order, as strace sees
// them (-xx shows every byte as \xNN); the program's execve names that thread. Nothing when
// strace is missing or may not trace here.
struct TracedWrites {
  std::string skip_reason;
  std::vector<std::string> pieces;
};

std::string program_on_path(const std::string& name) {
  std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin");
  for (std::string dir; std::getline(path, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

TracedWrites traced_writes(const Invocation& traced) {
  TracedWrites result;
  const std::string strace = program_on_path("strace");
  if (strace.empty()) {
    result.skip_reason = "strace is not installed";
    return result;
  }
  const std::string dir = temp_dir();
  const std::string trace = dir + "/writes";
  Invocation inv = traced;
  inv.program = strace;
  inv.args = {"-f", "-qq", "-e", "trace=execve,write", "-e", "signal=none", "-xx", "-s", "65536", "-o", trace,
              traced.program};
  inv.args.insert(inv.args.end(), traced.args.begin(), traced.args.end());
  const Outcome r = run(inv);
  const std::string lines = read_file(trace);
  std::remove(trace.c_str());
  std::remove(dir.c_str());
  if (lines.find(" execve(") == std::string::npos) {
    result.skip_reason = "strace cannot trace here: " + r.err;
    return result;
  }
  std::istringstream in(lines);
  std::string first_pid;
  for (std::string line; std::getline(in, line);) {
    // "PID  write(1, ...": strace pads the number to a width of its own.
    const std::size_t blank = line.find(' ');
    const std::size_t call_at = line.find_first_not_of(' ', blank);
    if (blank == std::string::npos || call_at == std::string::npos) continue;
    const std::string pid = line.substr(0, blank);
    if (first_pid.empty()) first_pid = pid;
    const std::string call = "write(1, \"";
    if (pid != first_pid || line.compare(call_at, call.size(), call) != 0) continue;
    std::string piece;
    for (std::size_t at = call_at + call.size(); at + 4 <= line.size() && line.compare(at, 2, "\\x") == 0; at += 4) {
      piece.push_back(static_cast<char>(std::stoi(line.substr(at + 2, 2), nullptr, 16)));
    }
    result.pieces.push_back(piece);
  }
  return result;
}

// Each piece of the console report goes out as soon as it is written: a label, the outcome word
// and the line feed are three writes. Only the opt-in ways of running gather the rest of a
// result line into one write, with the same bytes.
TEST(ConsoleRun, EveryPieceIsWrittenAtOnceUnlessTheRunGathersResultLines) {
  const std::vector<std::string> one_at_a_time = {
      "\nrunning 2 tests\n", "test " + OPT + " ... ", "ok", "\n", "test " + DASH + " ... ", "ok", "\n",
      "\ntest result: ", "ok", ". 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out",
      "; finished in {TIME}s", "\n\n"};
  const std::vector<std::string> gathered = {
      "\nrunning 2 tests\n", "test " + OPT + " ... ", "ok\n", "test " + DASH + " ... ", "ok\n",
      "\ntest result: ", "ok", ". 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out",
      "; finished in {TIME}s", "\n\n"};
  struct Case {
    const char* reuse;
    const char* isolate;
    const std::vector<std::string>& pieces;
  };
  for (const Case& c : {Case{"0", "thread", one_at_a_time}, Case{"1", "thread", gathered},
                        Case{"0", "process", gathered}}) {
    Invocation inv = app({"--test-threads", "1"});
    inv.env["TESTRUN_REUSE_THREADS"] = c.reuse;
    inv.env["TESTRUN_ISOLATE"] = c.isolate;
    const TracedWrites traced = traced_writes(inv);
    if (!traced.skip_reason.empty()) GTEST_SKIP() << traced.skip_reason;
    std::string shown;
    for (const std::string& piece : traced.pieces) shown += "[" + piece + "]";
    ASSERT_EQ(traced.pieces.size(), c.pieces.size()) << describe(inv) << "\n" << shown;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_TRUE(matches(traced.pieces[i], c.pieces[i])) << describe(inv) << "\n" << shown;
    }
  }
}

TEST(ConsoleRun, ClosedStandardOutputIsAnIoError) {
  Invocation inv = app({});
  inv.close_stdout = true;
  GoldenFile golden;
  golden.expect(inv, run(inv));
}

}  // namespace
}  // namespace e2e
