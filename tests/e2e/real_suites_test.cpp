// Real projects' GoogleTest suites, built from their unchanged sources against testrun::gtest
// and against GoogleTest: in every way of running a test the runner gives each test GoogleTest's
// verdict, and its JUnit document files each test under GoogleTest's classname and name.
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

using Verdicts = std::map<std::string, std::string>;

// A name GoogleTest reports twice (two files may declare it) passes only when both passed.
void add(Verdicts& verdicts, const std::string& name, const std::string& verdict) {
  const auto [at, added] = verdicts.emplace(name, verdict);
  if (!added && verdict != "passed") at->second = verdict;
}

Verdicts googletest_verdicts(const std::string& out) {
  static const std::regex line(R"(^\[ *(OK|FAILED|SKIPPED) *\] (\S+) \(\d+ ms\)$)");
  Verdicts verdicts;
  std::istringstream lines(out);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    add(verdicts, m[2], m[1] == "OK" ? "passed" : m[1] == "FAILED" ? "failed" : "skipped");
  }
  return verdicts;
}

Verdicts runner_verdicts(const std::string& out) {
  static const std::regex line(R"(^test (\S+) \.\.\. (ok|FAILED|ignored)(, .*)?$)");
  Verdicts verdicts;
  std::istringstream lines(out);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    add(verdicts, m[1], m[2] == "ok" ? "passed" : m[2] == "FAILED" ? "failed" : "skipped");
  }
  return verdicts;
}

// classname.name of every testcase element, whatever the order of its attributes.
std::set<std::string> junit_names(const std::string& document) {
  static const std::regex testcase(R"(<testcase\s[^>]*>)");
  static const std::regex classname(R"re(\sclassname="([^"]*)")re");
  static const std::regex name(R"re(\sname="([^"]*)")re");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(document.begin(), document.end(), testcase); it != std::sregex_iterator(); ++it) {
    const std::string element = it->str();
    std::smatch c, n;
    if (std::regex_search(element, c, classname) && std::regex_search(element, n, name)) {
      names.insert(c[1].str() + "." + n[1].str());
    }
  }
  return names;
}

// Runs the suite against GoogleTest, then against the runner on threads, reused workers and in a
// process per test, and compares. `tests` is how many names GoogleTest reports. `cwd`, when given,
// is where both programs run. A suite whose tests share state that GoogleTest's one-at-a-time run
// leaves alone runs them one at a time on threads too (`serial`).
[[maybe_unused]] void expect_googletests_verdicts(const std::string& suite, std::size_t tests,
                                                  std::optional<std::string> cwd = {}, bool serial = false) {
  const std::string reports = temp_dir();
  Invocation reference{.program = built("suites/suite_" + suite + "_gtest"),
                       .args = {"--gtest_output=xml:" + reports + "/googletest.xml"},
                       .cwd = cwd};
  const Outcome expected = run(reference);
  ASSERT_EQ(status_text(expected), "exit 0") << expected.out << expected.err;
  const Verdicts verdicts = googletest_verdicts(expected.out);
  ASSERT_EQ(verdicts.size(), tests) << expected.out;
  const std::set<std::string> googletest_names = junit_names(read_file(reports + "/googletest.xml"));
  ASSERT_EQ(googletest_names.size(), verdicts.size());

  for (const char* isolation : {"thread", "process"}) {
    for (const char* reuse : {"0", "1"}) {
      if (std::string(isolation) == "process" && std::string(reuse) == "1") continue;
      const std::string junit = reports + "/runner-" + isolation + "-" + reuse + ".xml";
      Invocation inv = isolated(app({}, "suites/suite_" + suite + "_testrun"), isolation);
      inv.cwd = cwd;
      inv.env["TESTRUN_REUSE_THREADS"] = reuse;
      inv.env["XML_OUTPUT_FILE"] = junit;
      if (serial && std::string(isolation) == "thread") inv.env["TESTRUN_THREADS"] = "1";
      const Outcome actual = run(inv);
      SCOPED_TRACE(describe(inv));
      EXPECT_EQ(status_text(actual), "exit 0") << actual.out << actual.err;
      EXPECT_EQ(runner_verdicts(actual.out), verdicts);
      EXPECT_EQ(junit_names(read_file(junit)), googletest_names);
    }
  }
}

// The suite built with GoogleTest, run as it stands by the testrun program, a process per test
// and batched: each test gets GoogleTest's verdict, filed under GoogleTest's classname and name.
[[maybe_unused]] void expect_verdicts_under_testrun(const std::string& suite, std::size_t tests,
                                                    std::optional<std::string> cwd = {}) {
  const std::string reports = temp_dir();
  const std::string program = built("suites/suite_" + suite + "_gtest");
  Invocation reference{.program = program, .args = {"--gtest_output=xml:" + reports + "/googletest.xml"}, .cwd = cwd};
  const Outcome expected = run(reference);
  ASSERT_EQ(status_text(expected), "exit 0") << expected.out << expected.err;
  Verdicts verdicts;
  for (const auto& [name, verdict] : googletest_verdicts(expected.out)) verdicts["suite::" + name] = verdict;
  ASSERT_EQ(verdicts.size(), tests) << expected.out;
  const std::set<std::string> googletest_names = junit_names(read_file(reports + "/googletest.xml"));
  for (const char* batch : {"1", "8"}) {
    const std::string junit = reports + "/testrun-" + batch + ".xml";
    Invocation inv{.program = built("testrun"), .args = {"--", "suite=" + program},
                   .env = {{"TESTRUN_BATCH", batch}, {"XML_OUTPUT_FILE", junit}}, .cwd = cwd};
    const Outcome actual = run(inv);
    SCOPED_TRACE(describe(inv));
    EXPECT_EQ(status_text(actual), "exit 0") << actual.out << actual.err;
    EXPECT_EQ(runner_verdicts(actual.out), verdicts);
    EXPECT_EQ(junit_names(read_file(junit)), googletest_names);
  }
}

TEST(RealSuites, Crc32cBuiltWithGoogleTestGetsItsVerdictsUnderTestrun) {
#if defined(SUITE_CRC32C)
  expect_verdicts_under_testrun("crc32c", 21);
#else
  GTEST_SKIP() << "no crc32c suite in " SUITES_DIR " (the CMake cache option TESTRUN_SUITES_DIR names the folder)";
#endif
}

TEST(RealSuites, RapidjsonBuiltWithGoogleTestGetsItsVerdictsUnderTestrun) {
#if defined(SUITE_RAPIDJSON)
  expect_verdicts_under_testrun("rapidjson", 468, std::string(SUITES_DIR) + "/rapidjson/bin");
#else
  GTEST_SKIP() << "no rapidjson suite in " SUITES_DIR " (the CMake cache option TESTRUN_SUITES_DIR names the folder)";
#endif
}

TEST(RealSuites, GslGivesGoogleTestsVerdictsInEveryWayOfRunning) {
#if defined(SUITE_GSL)
  // 122 tests; GSL declares one name twice, which GoogleTest runs as two and the runner as one.
  // Two of its dyn_array tests count one allocator's allocations in the same globals.
  expect_googletests_verdicts("gsl", 121, std::nullopt, true);
#else
  GTEST_SKIP() << "no GSL suite in " SUITES_DIR " (the CMake cache option TESTRUN_SUITES_DIR names the folder)";
#endif
}

// Type-parameterized tests instantiated in several files, and a main of the suite's own.
TEST(RealSuites, Crc32cGivesGoogleTestsVerdictsInEveryWayOfRunning) {
#if defined(SUITE_CRC32C)
  expect_googletests_verdicts("crc32c", 21);
#else
  GTEST_SKIP() << "no crc32c suite in " SUITES_DIR " (the CMake cache option TESTRUN_SUITES_DIR names the folder)";
#endif
}

// Its own assertion macro throws through GoogleTest's, and its tests read data files.
TEST(RealSuites, RapidjsonGivesGoogleTestsVerdictsInEveryWayOfRunning) {
#if defined(SUITE_RAPIDJSON)
  expect_googletests_verdicts("rapidjson", 468, std::string(SUITES_DIR) + "/rapidjson/bin");
#else
  GTEST_SKIP() << "no rapidjson suite in " SUITES_DIR " (the CMake cache option TESTRUN_SUITES_DIR names the folder)";
#endif
}

}  // namespace
}  // namespace e2e
