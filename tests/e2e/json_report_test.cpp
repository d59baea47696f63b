// The JSON event stream of runs.
#include "e2e/expect.hpp"

namespace e2e {
namespace {

std::string started(const std::string& name) {
  return "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" + name + "\" }\n";
}
std::string result(const std::string& name, const std::string& event, const std::string& extra = "") {
  return "{ \"type\": \"test\", \"name\": \"" + name + "\", \"event\": \"" + event + "\"" + extra + " }\n";
}
std::string suite_start(int count, const std::string& extra = "") {
  return "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": " + std::to_string(count) + extra + " }\n";
}
std::string suite_end(const std::string& event, int passed, int failed, int ignored, int filtered) {
  return "{ \"type\": \"suite\", \"event\": \"" + event + "\", \"passed\": " + std::to_string(passed) +
         ", \"failed\": " + std::to_string(failed) + ", \"ignored\": " + std::to_string(ignored) +
         ", \"measured\": 0, \"filtered_out\": " + std::to_string(filtered) + ", \"exec_time\": {TIME} }\n";
}

// The pattern of a captured notice as a JSON text.
std::string json_text(std::string pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 5, "{TID}") == 0) {
      out += "{TID}";
      i += 4;
    } else if (pattern[i] == '\n') {
      out += "\\n";
    } else if (pattern[i] == '\\') {
      out += "\\\\";
    } else if (pattern[i] == '"') {
      out += "\\\"";
    } else {
      out += pattern[i];
    }
  }
  return out;
}

TEST(JsonRun, PassingRunInEitherCompletionOrder) {
  const Outcome r = run(preview({"--format", "json", "--test-threads", "2"}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  const std::string head = suite_start(2) + started(OPT) + started(DASH);
  EXPECT_TRUE(matches_one_of(r.out, {head + result(OPT, "ok") + result(DASH, "ok") + suite_end("ok", 2, 0, 0, 0),
                                     head + result(DASH, "ok") + result(OPT, "ok") + suite_end("ok", 2, 0, 0, 0)}));
  EXPECT_TRUE(valid_json_lines(r.out));
}

TEST(JsonRun, Variants) {
  struct Case {
    Invocation inv;
    std::string out;
    int status;
  };
  const std::string serial = "--test-threads=1";
  const Case cases[] = {
      {preview({"--format", "json", serial, "--shuffle-seed", "4"}),
       suite_start(2, ", \"shuffle_seed\": 4") + started(OPT) + result(OPT, "ok") + started(DASH) +
           result(DASH, "ok") + suite_end("ok", 2, 0, 0, 0),
       0},
      {preview({"--format", "json", serial, "--report-time"}),
       suite_start(2) + started(OPT) + result(OPT, "ok", ", \"exec_time\": {TIME}") + started(DASH) +
           result(DASH, "ok", ", \"exec_time\": {TIME}") + suite_end("ok", 2, 0, 0, 0),
       0},
      {preview({"--format", "json", "--bench", "--test-threads", "2"}),
       suite_start(2) + started(OPT) + started(DASH) + result(OPT, "ignored") + result(DASH, "ignored") +
           suite_end("ok", 0, 0, 2, 0),
       0},
      {preview({"--format", "json", "nothing"}), suite_start(0) + suite_end("ok", 0, 0, 0, 2), 0},
      {preview({"--format", "json", serial, "--show-output"}),
       suite_start(2) + started(OPT) + result(OPT, "ok") + started(DASH) + result(DASH, "ok") +
           suite_end("ok", 2, 0, 0, 0),
       0},
      {preview({"--format", "json", serial}, "app_tests_fail_refresh"),
       suite_start(2) + started(OPT) + result(OPT, "ok") + started(DASH) +
           result(DASH, "failed", ", \"stdout\": \"" + json_text(RECEIPT_NOTICE) + "\"") +
           suite_end("failed", 1, 1, 0, 0),
       101},
  };
  for (const Case& c : cases) {
    Invocation inv = c.inv;
    const Outcome r = run(inv);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(matches(r.out, c.out)) << r.out << "\n---- expected\n" << c.out;
    EXPECT_TRUE(valid_json_lines(r.out));
  }
}

TEST(JsonRun, TimeLimitFailure) {
  Invocation inv = preview({"--format", "json", "--test-threads=1", "--ensure-time", "dashboard"});
  inv.env["TESTRUN_TIME_UNIT"] = "0,0";
  const Outcome r = run(inv);
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_TRUE(matches(r.out, suite_start(1) + started(DASH) +
                                 result(DASH, "failed", ", \"exec_time\": {TIME}, \"reason\": \"time limit exceeded\"") +
                                 suite_end("failed", 0, 1, 0, 1)))
      << r.out;
  EXPECT_TRUE(valid_json_lines(r.out));
}

}  // namespace
}  // namespace e2e
