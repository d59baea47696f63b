// The JUnit document of runs.
#include "e2e/expect.hpp"

namespace e2e {
namespace {

const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
std::string suite(int failures, int tests, int skipped) {
  return DECL + "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"" +
         std::to_string(failures) + "\" tests=\"" + std::to_string(tests) + "\" skipped=\"" +
         std::to_string(skipped) + "\" >";
}
const std::string TAIL = "<system-out/><system-err/></testsuite></testsuites>\n";
const std::string OPT_HEAD =
    "<testcase classname=\"optimistic_update_tests\" name=\"optimistic_update_helpers_exist_and_compile\" time=\"";
const std::string DASH_HEAD =
    "<testcase classname=\"tests\" name=\"dashboard_refresh_tests_ui_refresh_all_path\" time=\"";
const std::string OPT_OK = OPT_HEAD + "0\"/>";
const std::string DASH_OK = DASH_HEAD + "0\"/>";
const std::string OPT_CASE = "optimistic_update_tests.optimistic_update_helpers_exist_and_compile";
const std::string DASH_CASE = "tests.dashboard_refresh_tests_ui_refresh_all_path";

TEST(JunitRun, Documents) {
  Invocation time_limit = preview({"--format", "junit", "--test-threads", "1", "--ensure-time"});
  time_limit.env["TESTRUN_TIME_UNIT"] = "0,0";
  struct Case {
    Invocation inv;
    std::string out;
    std::string cases;
    int status;
  };
  const std::string cdata_notice =
      "<![CDATA[]]>&#xA;<![CDATA[thread '" + DASH +
      "' ({TID}) panicked at crates\\app\\src\\main.cpp:6901:9:]]>&#xA;<![CDATA[assertion failed: "
      "ui_receipt.succeeded]]>&#xA;<![CDATA[note: run with `TESTRUN_BACKTRACE=1` environment variable to "
      "display a backtrace]]>&#xA;<![CDATA[]]>";
  const Case cases[] = {
      {preview({"--format", "junit", "--test-threads", "1"}), suite(0, 2, 0) + OPT_OK + DASH_OK + TAIL,
       OPT_CASE + ":ok\n" + DASH_CASE + ":ok\n", 0},
      {preview({"--format", "junit", "--test-threads", "1"}, "app_tests_fail_refresh"),
       suite(1, 2, 0) + OPT_OK + DASH_HEAD + "0\"><failure type=\"assert\"/><system-out>" + cdata_notice +
           "</system-out></testcase>" + TAIL,
       OPT_CASE + ":ok\n" + DASH_CASE + ":failure\n", 101},
      {preview({"--format", "junit", "--bench"}), suite(0, 2, 2) + TAIL, "", 0},
      {preview({"--format", "junit", "nothing"}), suite(0, 0, 0) + TAIL, "", 0},
      {preview({"--format", "junit", "--test-threads", "1", "--report-time"}),
       suite(0, 2, 0) + OPT_HEAD + "{TIME}\"/>" + DASH_HEAD + "{TIME}\"/>" + TAIL,
       OPT_CASE + ":ok\n" + DASH_CASE + ":ok\n", 0},
      {time_limit,
       suite(2, 2, 0) + OPT_HEAD + "{TIME}\"><failure type=\"timeout\"/></testcase>" + DASH_HEAD +
           "{TIME}\"><failure type=\"timeout\"/></testcase>" + TAIL,
       OPT_CASE + ":failure\n" + DASH_CASE + ":failure\n", 101},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.inv);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(matches(r.out, c.out)) << r.out << "\n---- expected\n" << c.out;
    EXPECT_TRUE(valid_junit(r.out, c.cases));
  }
}

TEST(JunitRun, PassingRunInEitherCompletionOrder) {
  const Outcome r = run(preview({"--format", "junit"}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(matches_one_of(r.out, {suite(0, 2, 0) + OPT_OK + DASH_OK + TAIL, suite(0, 2, 0) + DASH_OK + OPT_OK + TAIL}));
}

}  // namespace
}  // namespace e2e
