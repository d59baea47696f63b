// What testrun_discover_tests registered for the fixtures with awkward names, as CTest sees it:
// one test per name, each run with --exact and the name unchanged after "--", the ignored one
// disabled. The registered tests themselves run in this suite: the passing ones pass only when
// they find their test, and the failing ones, named like options, must fail.
#include "e2e/golden.hpp"

#include <string>

namespace e2e {
namespace {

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

}  // namespace
}  // namespace e2e
