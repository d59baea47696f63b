// What a test asks of the runner while it runs: a skip, reported as an ignored test with its
// reason in every format, and a temporary directory that goes when the test passes or is
// skipped and stays, named in the output, when it fails. The fixture program is
// tests/fixtures/runtime_calls.cpp.
#include <dirent.h>

#include <algorithm>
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
    // A skip in a process of its own reads as one on a thread, its reason included.
    for (const char* mode : {"thread", "process"}) {
      Invocation in_mode = inv;
      in_mode.env["TESTRUN_ISOLATE"] = mode;
      golden.expect(inv, run(in_mode));
    }
  }
  // The log file, and the engine's document, which lists each skip with its reason.
  const std::string xml = std::filesystem::path(log).parent_path() / "test.xml";
  for (const char* mode : {"thread", "process"}) {
    Invocation logged = app({"--test-threads", "1", "--logfile", log, "skips::"}, PROGRAM);
    logged.env = {{"TESTRUN_ISOLATE", mode}, {"XML_OUTPUT_FILE", xml}};
    run(logged);
    EXPECT_TRUE(golden.check("log file", read_file(log))) << mode;
    EXPECT_TRUE(golden.check("XML_OUTPUT_FILE", read_file(xml))) << mode;
  }
  std::filesystem::remove_all(std::filesystem::path(log).parent_path());
}

// In a process of its own as on a thread; with TMPDIR relative too, which names the same
// directory (in the note, absolute) once a test has changed its working directory.
TEST(RuntimeCalls, TempDirGoesWithAPassingOrSkippedTestAndStaysWithAFailingOne) {
  const std::string tmp = temp_dir();
  std::filesystem::create_directory(tmp + "/relative");
  for (const char* mode : {"thread", "process"}) {
    for (const bool relative : {false, true}) {
      const std::string base = relative ? tmp + "/relative" : tmp;
      Invocation inv = app({"--test-threads", "1", "dirs::"}, PROGRAM);
      inv.env = {{"TMPDIR", relative ? "relative" : tmp + "/"}, {"TESTRUN_ISOLATE", mode}};
      if (relative) inv.cwd = tmp;
      const Outcome r = run(inv);
      const std::string named = describe(inv);
      EXPECT_EQ(r.exit_code, 101) << named;
      EXPECT_TRUE(matches(r.out, "{ANY}test result: FAILED. 4 passed; 1 failed; 1 ignored; {ANY}")) << named << r.out;

      const std::vector<std::string> left = entries(base);
      ASSERT_EQ(left.size(), relative ? 1u : 2u) << named << r.out;
      const auto failing = std::find_if(left.begin(), left.end(), [](const std::string& name) {
        return name.starts_with("testrun-dirs_failing_keeps_it-");
      });
      ASSERT_NE(failing, left.end()) << named;
      const std::string kept = base + "/" + *failing;
      EXPECT_EQ(read_file(kept + "/evidence.txt"), "kept for a look");
      EXPECT_TRUE(matches(r.out, "{ANY}\nlook at evidence.txt\n" + NOTE +
                                     "note: the test's temporary directory is kept: " + kept + "\n\n{ANY}"))
          << named << r.out;
      std::filesystem::remove_all(kept);
    }
  }

  Invocation inv = app({}, PROGRAM);
  inv.env.emplace("TMPDIR", tmp + "/");
  // Uncaptured, the note follows the notice on standard error.
  inv.args = {"--nocapture", "--exact", "dirs::failing_keeps_it"};
  const Outcome uncaptured = run(inv);
  std::vector<std::string> kept_again = entries(tmp);
  std::erase(kept_again, "relative");
  ASSERT_EQ(kept_again.size(), 1u);
  EXPECT_TRUE(matches(uncaptured.err, "{ANY}\nlook at evidence.txt\n" + NOTE +
                                          "note: the test's temporary directory is kept: " + tmp + "/" +
                                          kept_again[0] + "\n"))
      << uncaptured.err;
  std::filesystem::remove_all(tmp);
}

}  // namespace
}  // namespace e2e
