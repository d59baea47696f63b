// Listings, and the log file of listings and runs.
#include "e2e/expect.hpp"

#include <fstream>

namespace e2e {
namespace {

const std::string BOTH = OPT + ": test\n" + DASH + ": test\n";

std::string json_discovered(const std::string& name, int line) {
  return "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"" + name +
         "\", \"ignore\": false, \"ignore_message\": \"\", \"source_path\": "
         "\"crates\\\\app\\\\src\\\\main.cpp\", \"start_line\": " +
         std::to_string(line) + ", \"start_col\": 8, \"end_line\": " + std::to_string(line) +
         ", \"end_col\": 51 }\n";
}
const std::string JSON_DISCOVERY = "{ \"type\": \"suite\", \"event\": \"discovery\" }\n";

TEST(Listing, EachFormatAndSelection) {
  struct Case {
    Invocation inv;
    std::string out;
  };
  const Case cases[] = {
      {app({"--list"}), BOTH + "\n2 tests, 0 benchmarks\n"},
      {app({"--list", "--format", "terse"}), BOTH},
      {app({"--list", "-q"}), BOTH},
      {preview({"--list", "--format", "junit"}), BOTH + "\n2 tests, 0 benchmarks\n"},
      {app({"--list", "dashboard"}), DASH + ": test\n\n1 test, 0 benchmarks\n"},
      {app({"--list", "--ignored"}), "0 tests, 0 benchmarks\n"},
      {app({"--list", "--include-ignored"}), BOTH + "\n2 tests, 0 benchmarks\n"},
      {app({"--list", "--exact", "tests"}), "0 tests, 0 benchmarks\n"},
      {preview({"--list", "--format", "json"}),
       JSON_DISCOVERY + json_discovered(OPT, 6920) + json_discovered(DASH, 6897) +
           "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 2, \"benchmarks\": 0, \"total\": 2, "
           "\"ignored\": 0 }\n"},
      {preview({"--list", "--format", "json", "nothing"}),
       JSON_DISCOVERY + "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 0, \"benchmarks\": 0, "
                        "\"total\": 0, \"ignored\": 0 }\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.inv);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    if (r.out.starts_with("{")) {
      EXPECT_TRUE(valid_json_lines(r.out));
    }
  }
  // The preview-only formats need preview mode in a listing too.
  const Outcome refused = run(app({"--list", "--format", "junit"}));
  EXPECT_EQ(refused.exit_code, 101);
  EXPECT_EQ(refused.err,
            "error: The \"junit\" format is only accepted on the preview compiler with -Z unstable-options\n");
}

class LogFileTest : public ::testing::Test {
 protected:
  std::string path = temp_dir() + "/log.txt";
  void SetUp() override { std::ofstream(path) << "old contents\n"; }
  Outcome run_with_log(Invocation inv) {
    inv.args.insert(inv.args.end(), {"--logfile", path});
    return run(inv);
  }
};

TEST_F(LogFileTest, ListingWritesOneLinePerTest) {
  const Outcome r = run_with_log(app({"--list"}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "warning: `--logfile` is deprecated");
  EXPECT_EQ(read_file(path), "test " + OPT + "\ntest " + DASH + "\n");

  EXPECT_EQ(run_with_log(app({"--list", "nothing"})).exit_code, 0);
  EXPECT_EQ(read_file(path), "");  // emptied even when nothing is listed
}

TEST_F(LogFileTest, RunWritesOneLinePerResult) {
  EXPECT_EQ(run_with_log(app({"--test-threads", "1"})).exit_code, 0);
  EXPECT_EQ(read_file(path), "ok " + OPT + "\nok " + DASH + "\n");

  EXPECT_EQ(run_with_log(app({"--test-threads", "1"}, "app_tests_fail_refresh")).exit_code, 101);
  EXPECT_EQ(read_file(path), "ok " + OPT + "\nfailed " + DASH + "\n");

  EXPECT_EQ(run_with_log(preview({"--report-time", "--test-threads", "1"})).exit_code, 0);
  EXPECT_TRUE(matches(read_file(path), "ok " + OPT + " <{TIME}s>\nok " + DASH + " <{TIME}s>\n")) << read_file(path);

  EXPECT_EQ(run_with_log(app({"nothing"})).exit_code, 0);
  EXPECT_EQ(read_file(path), "");
}

TEST(LogFile, MissingDirectoryStopsBeforeAnyOutput) {
  for (const auto& args : {std::vector<std::string>{"--list"}, std::vector<std::string>{}}) {
    Invocation inv{.program = built("app_tests"), .args = args};
    inv.args.insert(inv.args.end(), {"--logfile", "/nonexistent-dir/log.txt"});
    const Outcome r = run(inv);
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "warning: `--logfile` is deprecatederror: io error when listing tests: No such file or directory\n");
  }
}

}  // namespace
}  // namespace e2e
