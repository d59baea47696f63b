// Real projects' GoogleTest suites, built from their unchanged sources against testrun::gtest_main
// and against GoogleTest: in every way of running a test the runner gives each test GoogleTest's
// verdict, and its JUnit document files each test under GoogleTest's classname and name.
#include <map>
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
  for (auto it = std::sregex_iterator(document.begin(), document.end(), testcase); it != std::sregex_iterator();
       ++it) {
    const std::string element = it->str();
    std::smatch c, n;
    if (std::regex_search(element, c, classname) && std::regex_search(element, n, name)) {
      names.insert(c[1].str() + "." + n[1].str());
    }
  }
  return names;
}

#if defined(SUITE_GSL)

TEST(RealSuites, GslGivesGoogleTestsVerdictsInEveryWayOfRunning) {
  const std::string reports = temp_dir();
  Invocation reference{.program = built("suites/suite_gsl_gtest"),
                       .args = {"--gtest_output=xml:" + reports + "/googletest.xml"}};
  const Outcome expected = run(reference);
  ASSERT_EQ(status_text(expected), "exit 0") << expected.out << expected.err;
  const Verdicts verdicts = googletest_verdicts(expected.out);
  // GSL declares one name twice, which GoogleTest runs as two tests and the runner as one.
  ASSERT_EQ(verdicts.size(), 121u) << expected.out;
  const std::set<std::string> googletest_names = junit_names(read_file(reports + "/googletest.xml"));
  ASSERT_EQ(googletest_names.size(), verdicts.size());

  for (const char* isolation : {"thread", "process"}) {
    for (const char* reuse : {"0", "1"}) {
      if (std::string(isolation) == "process" && std::string(reuse) == "1") continue;
      const std::string junit = reports + "/runner-" + isolation + "-" + reuse + ".xml";
      Invocation inv = isolated(app({}, "suites/suite_gsl_testrun"), isolation);
      inv.env["TESTRUN_REUSE_THREADS"] = reuse;
      inv.env["XML_OUTPUT_FILE"] = junit;
      const Outcome actual = run(inv);
      SCOPED_TRACE(describe(inv));
      EXPECT_EQ(status_text(actual), "exit 0") << actual.out << actual.err;
      EXPECT_EQ(runner_verdicts(actual.out), verdicts);
      EXPECT_EQ(junit_names(read_file(junit)), googletest_names);
    }
  }
}

#else

TEST(RealSuites, GslGivesGoogleTestsVerdictsInEveryWayOfRunning) {
  GTEST_SKIP() << "no GSL suite in " SUITES_DIR " (the CMake cache option TESTRUN_SUITES_DIR names the folder)";
}

#endif

}  // namespace
}  // namespace e2e
