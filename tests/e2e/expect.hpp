#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "e2e/harness.hpp"

namespace e2e {

inline const std::string OPT = "optimistic_update_tests::optimistic_update_helpers_exist_and_compile";
inline const std::string DASH = "tests::dashboard_refresh_tests_ui_refresh_all_path";
inline const std::string NOTE =
    "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n";

// The captured failure notice of the dashboard test failing at LINE:COL with MESSAGE.
inline std::string dash_notice(const std::string& at, const std::string& message,
                               bool with_note = true) {
  return "\nthread '" + DASH + "' ({TID}) panicked at crates\\app\\src\\main.cpp:" + at + ":\n" +
         message + "\n" + (with_note ? NOTE : "");
}

// What configure found for the programs under test. Without libbacktrace a backtrace asked for
// says it cannot be had; without libiberty a crash backtrace keeps names mangled; without the
// terminal library every TERM gets the built-in colour sequences.
inline constexpr bool built_with_backtrace = TESTRUN_TESTS_HAVE_BACKTRACE;
inline constexpr bool built_with_demangler = TESTRUN_TESTS_HAVE_DEMANGLER;
inline constexpr bool built_with_terminfo = TESTRUN_TESTS_HAVE_TERMINFO;
inline const std::string backtrace_unavailable =
    "stack backtrace:\n  unavailable: the runner was built without libbacktrace\n";

inline Invocation app(std::initializer_list<std::string> args, const std::string& program = "app_tests") {
  return Invocation{.program = built(program), .args = args};
}

// Whether the suite runs every program in a process per test (TESTRUN_ISOLATE=process in its
// own environment, which the harness passes on). A test whose output really differs there
// either pins the isolation it expects in its invocation or skips, saying why.
bool suite_runs_processes();

// In a run of the suite in a process per test, skips the calling test, saying why its
// expectation holds on threads only.
#define E2E_SKIP_IN_PROCESSES(why) \
  if (::e2e::suite_runs_processes()) GTEST_SKIP() << "in a process per test " << why

// `inv` with the isolation named in its own environment, which the suite's does not override.
inline Invocation isolated(Invocation inv, const std::string& isolation) {
  inv.env["TESTRUN_ISOLATE"] = isolation;
  return inv;
}

inline Invocation preview(std::initializer_list<std::string> args,
                          const std::string& program = "app_tests") {
  Invocation inv = app(args, program);
  inv.args.insert(inv.args.begin(), {"-Z", "unstable-options"});
  inv.env.emplace("TESTRUN_PREVIEW", "1");  // app() sets no environment
  return inv;
}

}  // namespace e2e

namespace e2e {

// Runs a shell command with `input` in a temporary file named by $1; gives its stdout, and
// whether it exited 0.
struct ShellResult {
  bool ok;
  std::string out;
};
ShellResult shell_on(const std::string& command, const std::string& input);

// Every line parses as one JSON object (jq).
::testing::AssertionResult valid_json_lines(const std::string& text);

// The document validates against the JUnit schema (xmllint) and loads in a JUnit reader, which
// reads back "CLASS.NAME:RESULT" per case, in document order (RESULT is ok, failure or skipped),
// followed by " flakyFailure(TYPE, MESSAGE, output)" or " rerunFailure(...)" for each failed
// attempt the case holds (the message's line feeds as "|"; "no output" when it holds none).
::testing::AssertionResult valid_junit(const std::string& document, const std::string& expected_cases);

}  // namespace e2e
