// What a test asks of the runner while it runs: a skip, reported as an ignored test with its
// reason in every format, and a temporary directory that goes when the test passes or is
// skipped and stays, named in the output, when it fails. The fixture program is
// tests/fixtures/runtime_calls.cpp.
#include <dirent.h>

#include <filesystem>
#include <vector>

#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

const std::string PROGRAM = "fixture_runtime_calls";

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

TEST(RuntimeCalls, SkippedTestsAreIgnoredWithTheirReasonInEveryFormat) {
  const std::string log = temp_dir() + "/run.log";
  GoldenFile golden;
  for (const Invocation& inv : {
           app({"--test-threads", "1", "skips::"}, PROGRAM),
           // The reason of the one ignored test closes the terse report.
           app({"-q", "--exact", "skips::needs_a_device"}, PROGRAM),
           preview({"--format", "json", "--test-threads", "1", "skips::"}, PROGRAM),
           preview({"--format", "junit", "--test-threads", "1", "skips::"}, PROGRAM),
       }) {
    golden.expect(inv, run(inv));
  }
  Invocation logged = app({"--test-threads", "1", "--logfile", log, "skips::"}, PROGRAM);
  run(logged);
  EXPECT_TRUE(golden.check("log file", read_file(log)));
  std::filesystem::remove_all(std::filesystem::path(log).parent_path());
}

TEST(RuntimeCalls, TempDirGoesWithAPassingOrSkippedTestAndStaysWithAFailingOne) {
  const std::string tmp = temp_dir();
  Invocation inv = app({"--test-threads", "1", "dirs::"}, PROGRAM);
  inv.env.emplace("TMPDIR", tmp + "/");
  const Outcome r = run(inv);
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_TRUE(matches(r.out, "{ANY}test result: FAILED. 3 passed; 1 failed; 1 ignored; {ANY}")) << r.out;

  const std::vector<std::string> left = entries(tmp);
  ASSERT_EQ(left.size(), 1u) << r.out;
  const std::string kept = tmp + "/" + left[0];
  EXPECT_TRUE(left[0].starts_with("testrun-dirs_failing_keeps_it-")) << left[0];
  EXPECT_EQ(read_file(kept + "/evidence.txt"), "kept for a look");
  EXPECT_TRUE(matches(r.out, "{ANY}\nlook at evidence.txt\n" + NOTE +
                                 "note: the test's temporary directory is kept: " + kept + "\n\n{ANY}"))
      << r.out;
  std::filesystem::remove_all(kept);

  // Uncaptured, the note follows the notice on standard error.
  inv.args = {"--nocapture", "--exact", "dirs::failing_keeps_it"};
  const Outcome uncaptured = run(inv);
  const std::vector<std::string> kept_again = entries(tmp);
  ASSERT_EQ(kept_again.size(), 1u);
  EXPECT_TRUE(matches(uncaptured.err, "{ANY}\nlook at evidence.txt\n" + NOTE +
                                          "note: the test's temporary directory is kept: " + tmp + "/" +
                                          kept_again[0] + "\n"))
      << uncaptured.err;
  std::filesystem::remove_all(tmp);
}

}  // namespace
}  // namespace e2e
