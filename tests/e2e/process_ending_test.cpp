// A process that ends in the middle of a run (a fatal signal, terminate, exit) still leaves
// whole reports: the JUnit document on standard output and in the engine's file is completed
// and valid, and the JSON stream ends with a whole line.
#include <unistd.h>

#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

const std::vector<std::string> ORDERS = {"a first", "b first"};

// Each way to end, with two tests that passed before it and one that runs at the same time.
struct Ending {
  std::string test;
  Invocation with(std::vector<std::string> head) const {
    Invocation inv{.program = built("fixture_ending"), .args = std::move(head)};
    for (const char* name : {"a_passes", "b_passes", "c_keeps_running"}) inv.args.push_back(std::string("during_run::") + name);
    inv.args.push_back("during_run::" + test);
    // Under the sanitizers, let the runner's own handler see the signal.
    inv.env["ASAN_OPTIONS"] = "handle_segv=0:detect_leaks=0";
    inv.env["TSAN_OPTIONS"] = "handle_segv=0";
    return inv;
  }
  Invocation preview_with(std::vector<std::string> head) const {
    head.insert(head.begin(), {"-Z", "unstable-options"});
    Invocation inv = with(std::move(head));
    inv.env["TESTRUN_PREVIEW"] = "1";
    return inv;
  }
  // What a JUnit reader finds in the document, in its order.
  std::string readable_cases(const std::string& document) const {
    const bool a_first = document.find("\"a_passes\"") < document.find("\"b_passes\"");
    return std::string(a_first ? "during_run.a_passes:ok\nduring_run.b_passes:ok\n"
                               : "during_run.b_passes:ok\nduring_run.a_passes:ok\n") +
           "during_run." + test + ":failure\nduring_run.c_keeps_running:failure\n";
  }
};

const Ending ENDINGS[] = {{"d_null_dereference"}, {"d_abort"}, {"d_stack_overflow"}, {"d_terminate"}, {"d_exit"}};

TEST(ProcessEnding, JunitDocumentOnStandardOutputIsCompleted) {
  E2E_SKIP_IN_PROCESSES("a crash, an exit or a time limit ends only that test's process, not the run, so the rest of the run reads differently (Isolation covers it)");
  GoldenFile golden;
  for (const Ending& ending : ENDINGS) {
    const Invocation inv = ending.preview_with({"--format", "junit", "--test-threads", "2", "--exact"});
    const Outcome r = run(inv);
    golden.expect(inv, r, ORDERS);
    EXPECT_TRUE(valid_junit(r.out, ending.readable_cases(r.out))) << ending.test;
  }
}

TEST(ProcessEnding, JunitDocumentInTheEngineFileIsCompleted) {
  E2E_SKIP_IN_PROCESSES("a crash, an exit or a time limit ends only that test's process, not the run, so the rest of the run reads differently (Isolation covers it)");
  GoldenFile golden;
  const std::string xml = temp_dir() + "/test.xml";
  for (const Ending& ending : ENDINGS) {
    const Invocation shown = ending.with({"--test-threads", "2", "--exact"});
    Invocation inv = shown;
    inv.env["XML_OUTPUT_FILE"] = xml;
    ::unlink(xml.c_str());
    golden.expect(shown, run(inv), ORDERS);
    const std::string document = read_file(xml);
    EXPECT_TRUE(golden.check_one_of({describe(shown) + ": XML_OUTPUT_FILE, a first", describe(shown) + ": XML_OUTPUT_FILE, b first"}, document));
    EXPECT_TRUE(valid_junit(document, ending.readable_cases(document))) << ending.test;
  }
}

TEST(ProcessEnding, JsonStreamEndsWithAWholeLine) {
  E2E_SKIP_IN_PROCESSES("a crash, an exit or a time limit ends only that test's process, not the run, so the rest of the run reads differently (Isolation covers it)");
  GoldenFile golden;
  for (const Ending& ending : ENDINGS) {
    const Invocation inv = ending.preview_with({"--format", "json", "--test-threads", "2", "--exact"});
    const Outcome r = run(inv);
    golden.expect(inv, r, ORDERS);
    EXPECT_TRUE(valid_json_lines(r.out)) << ending.test;
    EXPECT_TRUE(r.out.ends_with("\n")) << ending.test;
  }
}

}  // namespace
}  // namespace e2e
