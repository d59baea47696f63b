// What testrun_discover_tests registered for the fixtures with awkward names, as CTest sees it:
// one test per name, each run with --exact and the name unchanged after "--", the ignored one
// disabled. The registered tests themselves run in this suite: the passing ones pass only when
// they find their test, and the failing ones, named like options, must fail.
#include "e2e/golden.hpp"

#include <cstdio>
#include <fstream>
#include <string>

namespace e2e {
namespace {

// CMake wraps a message where the program's path leaves it room: each run of blanks and line
// feeds reads as one blank.
std::string unwrapped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (blank && !out.empty() && out.back() == ' ') continue;
    out += blank ? ' ' : c;
  }
  return out;
}

TEST(Discovery, NamesWithBlanksColonsQuotesAndBracketsReachCTestWhole) {
  GoldenFile golden;
  // Each registered test as "name # command after the executable, words joined by | # disabled
  // or will fail".
  const std::string query = std::string("'") + CTEST_COMMAND + "' --test-dir '" + BUILD_DIR +
                            "' --show-only=json-v1 -R '^(discovered|failing)::' | jq -r '.tests[] | "
                            "[.name, (.command[1:] | join(\" | \")), ([.properties[]? | select("
                            "(.name == \"DISABLED\" or .name == \"WILL_FAIL\") and .value) | .name "
                            "| ascii_downcase | sub(\"_\"; \" \")] | join(\"\"))] | join(\" # \")'";
  golden.expect("ctest --show-only=json-v1 -R '^(discovered|failing)::' | jq",
                run({"/bin/sh", {"-c", query}}));
}

// A name no listing carries as it is would be registered as a test that selects nothing and
// passes: discovery fails instead, naming each such test, and registers none.
TEST(Discovery, NamesTheListingCannotCarryFailIt) {
  const std::string dir = temp_dir();
  const std::string tests_file = dir + "/tests.cmake";
  const std::string built_here = std::string(BUILD_DIR) + "/tests/fixture_names";
  Invocation inv{.program = CMAKE_COMMAND,
                 .args = {"-D", "TESTRUN_EXECUTABLE=" + built_here, "-D",
                          "TESTRUN_PARAMS=" + built_here + "_testrun_params.cmake", "-D",
                          "TESTRUN_TESTS_FILE=" + tests_file, "-P", DISCOVERY_SCRIPT}};
  const Outcome registered = run(inv);
  EXPECT_EQ(registered.exit_code, 0) << registered.err;
  EXPECT_NE(read_file(tests_file).find("add_test([=[discovered::ends in a bracket [x]]=] "), std::string::npos);

  inv.env["FIXTURE_UNREGISTRABLE"] = "1";
  const Outcome refused = run(inv);
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_TRUE(matches(unwrapped(refused.err), "{ANY}these tests cannot be registered{ANY}"
                                   "\"name\": \"a NUL\\u0000 inside\"{ANY}"
                                   "\"name\": \"invalid \xEF\xBF\xBD UTF-8\"{ANY}"))
      << refused.err;
  EXPECT_EQ(read_file(tests_file), "") << "no tests file";
  std::remove(dir.c_str());
}

// A test that skips itself at run time is Skipped in CTest's summary and in its JUnit document,
// neither passed nor failed; a test whose own output reads like a skipped run's summary is not.
// CTest runs the registered tests from a directory of its own, so that its logs stay there.
TEST(Discovery, ATestThatSkipsItselfIsSkippedInCTest) {
  const std::string dir = temp_dir();
  {
    std::ofstream(dir + "/CTestTestfile.cmake")
        << "include(\"" << BUILD_DIR << "/tests/fixture_skips_testrun_tests.cmake\")\n";
  }
  // What CTest says of each test, and the document's counts and cases.
  const std::string query =
      std::string("'") + CTEST_COMMAND + "' --test-dir '" + dir + "' --output-junit '" + dir +
      "/ctest.xml' >'" + dir + "/out' 2>&1; status=$?; sed -nE '/tests passed/p; /did not run|FAILED:/,$ "
      "{ s/^\t *[0-9]+ - /\t/; /^\t|:$/p }' '" + dir + "/out'; echo \"exit $status\"; "
      "xmllint --xpath '/testsuite/@tests | /testsuite/@failures | /testsuite/@skipped | //testcase/@name | "
      "//testcase/@status | //testcase/skipped/@message' '" + dir + "/ctest.xml'";
  GoldenFile golden;
  for (const bool failing : {false, true}) {
    Invocation inv{"/bin/sh", {"-c", query}};
    if (failing) inv.env["FIXTURE_FAIL"] = "1";
    golden.expect(failing ? "ctest, the look-alike failing" : "ctest", run(inv));
  }
}

}  // namespace
}  // namespace e2e
