// The testrun program over executables built with Catch2 and with doctest themselves: tests that
// pass, fail, print, crash, abort, exit, hang and flake, and names their own filters read as
// syntax. Left out where configure found neither framework.
#include <algorithm>
#include <string>
#include <vector>

#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

Invocation testrun(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  Invocation inv{.program = built("testrun"), .args = std::move(args), .env = std::move(env)};
  // Under the sanitizers too, a test's process ends by its own signal, which the frameworks catch.
  inv.env["ASAN_OPTIONS"] = "handle_segv=0:handle_abort=0:detect_leaks=0";
  inv.env["TSAN_OPTIONS"] = "handle_segv=0:handle_abort=0";
  inv.bound = std::chrono::seconds(60);
  return inv;
}

std::vector<std::string> fixtures() {
  std::vector<std::string> built_here;
#if TESTRUN_TESTS_HAVE_CATCH2
  built_here.push_back("fixture_catch2_suite");
#endif
#if TESTRUN_TESTS_HAVE_DOCTEST
  built_here.push_back("fixture_doctest_suite");
#endif
  return built_here;
}

#define SKIP_WITHOUT_FIXTURES()                                                  \
  if (fixtures().empty()) GTEST_SKIP() << "neither Catch2 nor doctest is installed"

// A process per test and a batch of them all give each test the same verdict: a crash, an abort,
// an exit or a hang costs its own test alone.
TEST(Frameworks, EachTestGetsItsVerdictAloneInAProcessOrABatch) {
  SKIP_WITHOUT_FIXTURES();
  GoldenFile golden;
  for (const std::string& fixture : fixtures()) {
    for (const char* batch : {"1", "100"}) {
      SCOPED_TRACE(fixture + " batch " + batch);
      const Invocation inv = testrun({"--test-threads", "1", "--", built(fixture)},
                                     {{"TESTRUN_TIMEOUT", "0.5"}, {"TESTRUN_RETRIES", "1"},
                                      {"TESTRUN_BATCH", batch}, {"FLAKE_DIR", temp_dir()}});
      golden.expect("testrun --test-threads 1 -- " + fixture + " (retries, time limit)", run(inv));
    }
  }
}

// Each name, however the framework's filter reads it, runs its own test: a lookalike that ran in
// its place would leave the name without a result, and fails if run.
TEST(Frameworks, RunsEveryNameItsFilterReadsAsSyntaxByItself) {
  SKIP_WITHOUT_FIXTURES();
  GoldenFile golden;
  const std::vector<std::pair<std::string, std::vector<std::string>>> names = {
      {"fixture_catch2_suite",
       {"spaces, commas and [brackets]", "star * and back\\slash", "quote \" and ~tilde", "passes"}},
      {"fixture_doctest_suite", {"spaces, commas and [brackets]", "star * and question ?", "back\\slash", "passes"}},
  };
  for (const auto& [fixture, tests] : names) {
    const std::vector<std::string> present = fixtures();
    if (std::find(present.begin(), present.end(), fixture) == present.end()) continue;
    for (const char* batch : {"1", "100"}) {
      std::vector<std::string> args = {"--test-threads", "1", "--exact"};
      for (const std::string& test : tests) args.push_back(fixture + "::" + test);
      args.insert(args.end(), {"--", built(fixture)});
      SCOPED_TRACE(batch);
      golden.expect("testrun --exact (each name) -- " + fixture, run(testrun(args, {{"TESTRUN_BATCH", batch}})));
    }
  }
}

// One JUnit document over both executables, filed under each framework's own classname and name,
// with the failures in the frameworks' words and a skipped doctest case listed.
TEST(Frameworks, JunitFilesEachTestAsItsFrameworkDoes) {
  SKIP_WITHOUT_FIXTURES();
  GoldenFile golden;
  std::vector<std::string> args = {"-Z", "unstable-options", "--format", "junit", "--test-threads", "1",
                                   "--exact"};
  std::string expected;
  for (const std::string& fixture : fixtures()) {
    const bool catch2 = fixture == "fixture_catch2_suite";
    const std::string classname = catch2 ? "fixture_catch2_suite.global" : "tests/fixtures/doctest_suite.cpp";
    // In each executable's own order.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"passes", "ok"}, {"fails with values", "failure"}, {"prints", "ok"}};
    if (!catch2) cases.emplace_back("skipped", "skipped");
    cases.emplace_back("segfaults", "failure");
    for (const auto& [test, verdict] : cases) {
      args.push_back(fixture + "::" + test);
      expected += classname + "." + test + ":" + verdict + "\n";
    }
  }
  args.push_back("--");
  for (const std::string& fixture : fixtures()) args.push_back(built(fixture));
  const Outcome outcome = run(testrun(args, {{"TESTRUN_PREVIEW", "1"}}));
  golden.expect("testrun --format junit --exact (four tests of each) -- (both)", outcome);
  EXPECT_TRUE(valid_junit(outcome.out, expected));
}

TEST(Frameworks, ListsEveryTestOfBothFrameworks) {
  SKIP_WITHOUT_FIXTURES();
  GoldenFile golden;
  std::vector<std::string> args = {"--list", "--"};
  for (const std::string& fixture : fixtures()) args.push_back(built(fixture));
  golden.expect("testrun --list -- (both)", run(testrun(args)));
}

}  // namespace
}  // namespace e2e
