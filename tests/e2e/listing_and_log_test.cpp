// Listings, and the log file of listings and runs.
#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

#include <fstream>

namespace e2e {
namespace {

TEST(Listing, EachFormatAndSelection) {
  GoldenFile golden;
  for (const Invocation& inv : {
           app({"--list"}),
           app({"--list", "--format", "terse"}),
           app({"--list", "-q"}),
           preview({"--list", "--format", "junit"}),
           app({"--list", "dashboard"}),
           app({"--list", "--ignored"}),
           app({"--list", "--include-ignored"}),
           app({"--list", "--exact", "tests"}),
           preview({"--list", "--format", "json"}),
           preview({"--list", "--format", "json", "nothing"}),
       }) {
    const Outcome r = run(inv);
    golden.expect(inv, r);
    // The loop mixes formats, so the output itself decides: only a listing that opens with a brace
    // is checked as JSON lines.
    if (r.out.starts_with("{")) {
      EXPECT_TRUE(valid_json_lines(r.out));
    }
  }
  // The preview-only formats need preview mode in a listing too.
  const Invocation refused = app({"--list", "--format", "junit"});
  golden.expect(refused, run(refused));
}

class LogFileTest : public ::testing::Test {
 protected:
  std::string path = temp_dir() + "/log.txt";
  // Runs once per test, not per run_with_log call. The old line would show up in the first log if
  // the runner appended; each later call in the same test starts from the log the previous one
  // left.
  void SetUp() override { std::ofstream(path) << "old contents\n"; }
  GoldenFile golden;
  // The case's name, its status and what the log file holds afterwards.
  std::string run_with_log(Invocation inv) {
    // Named before the real path is added, because that path lies in a temporary directory; LOG
    // keeps the golden name stable, as in "app_tests --list --logfile LOG".
    const std::string name = describe(inv) + " --logfile LOG";
    inv.args.insert(inv.args.end(), {"--logfile", path});
    const Outcome r = run(inv);
    EXPECT_TRUE(golden.check(name + ": status", status_text(r) + "\n"));
    EXPECT_TRUE(golden.check(name + ": log file", read_file(path)));
    // Standard error is handed back unchecked, so a caller that cares about it must compare it
    // itself.
    return r.err;
  }
};

TEST_F(LogFileTest, ListingWritesOneLinePerTest) {
  const std::string err = run_with_log(app({"--list"}));
  EXPECT_TRUE(golden.check("app_tests --list --logfile LOG: stderr", err));
  run_with_log(app({"--list", "nothing"}));  // emptied even when nothing is listed
}

TEST_F(LogFileTest, RunWritesOneLinePerResult) {
  // A single thread keeps the result lines in a fixed order, which the comparison of the whole
  // file relies on.
  run_with_log(app({"--test-threads", "1"}));
  run_with_log(app({"--test-threads", "1"}, "app_tests_fail_refresh"));
  run_with_log(preview({"--report-time", "--test-threads", "1"}));
  run_with_log(app({"nothing"}));
}

TEST(LogFile, MissingDirectoryStopsBeforeAnyOutput) {
  GoldenFile golden;
  for (const auto& args : {std::vector<std::string>{"--list"}, std::vector<std::string>{}}) {
    Invocation inv{.program = built("app_tests"), .args = args};
    // A fixed path, unlike the fixture's, can stand in the golden name and in the expected error
    // as it is.
    inv.args.insert(inv.args.end(), {"--logfile", "/nonexistent-dir/log.txt"});
    golden.expect(inv, run(inv));
  }
}

}  // namespace
}  // namespace e2e
