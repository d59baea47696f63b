// What testrun_discover_tests registered for the fixture with awkward names, as CTest sees it:
// one test per name, each run with --exact and the name unchanged, the ignored one disabled.
// The registered tests themselves run in this suite and pass only when they find their test.
#include <gtest/gtest.h>

#include <string>

#include "e2e/harness.hpp"

namespace e2e {
namespace {

TEST(Discovery, NamesWithBlanksColonsQuotesAndBracketsReachCTestWhole) {
  const std::string query = std::string("'") + CTEST_COMMAND + "' --test-dir '" + BUILD_DIR +
                            "' --show-only=json-v1 -R '^discovered::' | jq -r '.tests[] | [.name, "
                            "(.command[1:] | join(\" | \")), ([.properties[]? | select(.name == "
                            "\"DISABLED\") | \"disabled\"] | join(\"\"))] | join(\" # \")'";
  const Outcome r = run({"/bin/sh", {"-c", query}});
  const std::string args = " | --test-threads | 1 # ";
  EXPECT_EQ(r.out,
            "discovered::blanks in a name # --exact | blanks in a name" + args + "\n" +
                R"(discovered::brackets [0] ;semicolons; and \backslash # --exact | brackets [0] ;semicolons; and \backslash)" +
                args + "\n" +
                "discovered::colons::in:a::name # --exact | colons::in:a::name" + args + "\n" +
                "discovered::ignored with blanks # --exact | ignored with blanks" + args + "disabled\n" +
                "discovered::looks like a listing: test # --exact | looks like a listing: test" + args + "\n" +
                "discovered::plain::declared # --exact | plain::declared" + args + "\n" +
                "discovered::plain::must_fail # --exact | plain::must_fail" + args + "\n" +
                R"(discovered::quotes "double" and 'single' # --exact | quotes "double" and 'single')" + args +
                "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace e2e
