// Tests that leave the process untidy: output left in C stdio, streams unsynchronised or
// redirected, descriptors closed or taken over, a console that fails in the middle of the run.
// The reports must stay whole and in their place, and the runner writes only into its own files.
#include <algorithm>

#include "e2e/expect.hpp"
#include "e2e/golden.hpp"

namespace e2e {
namespace {

Invocation untidy(std::initializer_list<std::string> args) { return app(args, "fixture_untidy"); }
Invocation untidy_preview(std::initializer_list<std::string> args) {
  return preview(args, "fixture_untidy");
}

// The golden files name the temporary directory DIR; the run uses `dir`.
Invocation in_dir(Invocation inv, const std::string& dir) {
  for (auto& [name, value] : inv.env) {
    if (value.starts_with("DIR/")) value.replace(0, 3, dir);
  }
  for (std::string& arg : inv.args) {
    if (arg.starts_with("DIR/")) arg.replace(0, 3, dir);
  }
  return inv;
}

::testing::AssertionResult valid_junit_schema(const std::string& document) {
  const ShellResult r =
      shell_on("xmllint --noout --schema '" SOURCE_DIR "/tests/e2e/junit-10.xsd' \"$1\"", document);
  if (r.ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << r.out << "\n" << document;
}

// The text of every non-empty system-out element as an XML reader gives it, in Python's repr.
std::string system_out_texts(const std::string& document) {
  return shell_on(
             "/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as E\n"
             "print(repr([e.text for e in E.parse(sys.argv[1]).iter(\"system-out\") if e.text]))"
             "' \"$1\"",
             document)
      .out;
}

TEST(UntidyTests, OutputLeftInCStdioNeverFollowsTheDocument) {
  E2E_SKIP_IN_PROCESSES("all the test's process writes, on any thread or descriptor, is the test's output");
  GoldenFile golden;
  for (const char* format : {"json", "junit"}) {
    const Invocation inv = untidy_preview({"--format", format, "--test-threads", "1", "stdio::printf_"});
    golden.expect(inv, run(inv));
  }
}

TEST(UntidyTests, StreamsLeftUnsyncedOrRedirectedStayCaptured) {
  GoldenFile golden;
  for (const Invocation& inv : {
           // The test's own output after the call, and a later test's, are in their reports.
           untidy_preview({"--format", "json", "--show-output", "--test-threads", "1", "stdio::a_", "stdio::b_"}),
           // The redirect's buffer is gone with its test; the next test prints as usual.
           untidy({"--show-output", "--test-threads", "1", "stdio::c_", "stdio::d_"}),
       }) {
    golden.expect(inv, run(inv));
  }
}

TEST(UntidyTests, CarriageReturnsReadBackFromTheJunitDocument) {
  GoldenFile golden;
  const Invocation inv = untidy_preview({"--format", "junit", "--show-output", "stdio::windows_line_endings"});
  const Outcome r = run(inv);
  golden.expect(inv, r);
  EXPECT_TRUE(valid_junit_schema(r.out));
  EXPECT_EQ(system_out_texts(r.out), "['windows line\\r\\nbare\\rend\\r']\n");
}

TEST(UntidyTests, ConsoleFailureLeavesTheEngineDocumentComplete) {
  E2E_SKIP_IN_PROCESSES("the test's descriptor 1 is its own, so closing it ends nothing of the run's");
  const std::string dir = temp_dir();
  const std::string xml = dir + "/test.xml";
  struct Case {
    Invocation inv;
    std::string readable_cases;
  };
  Invocation closed_at_start = app({});
  closed_at_start.close_stdout = true;
  Case cases[] = {
      // The result that could not be shown is in the document; the test after it never ran.
      {untidy({"--test-threads", "1", "descriptors::closes_stdout", "descriptors::prints_after_close"}),
       "descriptors.closes_stdout:ok\n"},
      {closed_at_start, ""},
  };
  GoldenFile golden;
  for (Case& c : cases) {
    c.inv.env["XML_OUTPUT_FILE"] = "DIR/test.xml";
    golden.expect(c.inv, run(in_dir(c.inv, dir)));
    const std::string document = read_file(xml);
    EXPECT_TRUE(golden.check(describe(c.inv) + ": XML_OUTPUT_FILE", document));
    EXPECT_TRUE(valid_junit(document, c.readable_cases));
  }

  // The reader goes while the runner still writes (as `| head -1` does); which tests had
  // finished by then varies, but the document is whole, the tests still running are in it and
  // it says that the run ended on an error, as a failed console does in the cases above.
  Invocation head = app({"--test-threads", "8", "many::"}, "fixture_load");
  head.stdout_limit = 1;
  head.env["XML_OUTPUT_FILE"] = xml;
  const Outcome r = run(head);
  EXPECT_EQ(status_text(r), "exit 101");
  EXPECT_EQ(r.err, "error: io error when listing tests: Broken pipe\n");
  const std::string document = read_file(xml);
  EXPECT_TRUE(matches(document, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites>{ANY} errors=\"1\" {ANY}"
                                "type=\"interrupted\"/></testcase><system-out/><system-err><![CDATA[error: io error "
                                "when listing tests: Broken pipe]]></system-err></testsuite></testsuites>\n"))
      << document;
  EXPECT_TRUE(valid_junit_schema(document));
}

TEST(UntidyTests, DescriptorsClosedByATestAreNeverWrittenThrough) {
  E2E_SKIP_IN_PROCESSES("the runner's descriptors are not the test's to close (DescriptorsClosedInATestsOwnProcessKeepItsResult covers it)");
  const std::string dir = temp_dir();
  GoldenFile golden;
  // The first test closes the runner's descriptors, the second opens a file, which takes the
  // lowest free number: the engine's file in the first run, the report's copy of standard
  // output in the second, the log file in the third (one test closes and opens, before the
  // first log line). The document or the log is lost, with an error, and the file keeps only
  // its data.
  Invocation engine = untidy({"--test-threads", "1", "descriptors::a_", "descriptors::b_"});
  engine.env["XML_OUTPUT_FILE"] = "DIR/test.xml";
  const Invocation console =
      untidy_preview({"--format", "junit", "--test-threads", "1", "descriptors::a_", "descriptors::b_"});
  const Invocation logged = untidy({"--logfile", "DIR/log", "descriptors::c_closes_and_opens"});
  for (Invocation inv : {engine, console, logged}) {
    inv.env["FIXTURE_DATA_FILE"] = "DIR/data";
    golden.expect(inv, run(in_dir(inv, dir)));
    EXPECT_EQ(read_file(dir + "/data"), "data\n") << describe(inv);
  }
  EXPECT_EQ(read_file(dir + "/log"), "");
  EXPECT_TRUE(golden.check("XML_OUTPUT_FILE", read_file(dir + "/test.xml")));
}

// In a process of its own a test that closes every descriptor but 0 to 2 closes its result pipe
// too, and may open its file under the pipe's number: its result still arrives, through memory
// it shares with its launcher, the file keeps only its data, and the runner's files are whole.
TEST(UntidyTests, DescriptorsClosedInATestsOwnProcessKeepItsResult) {
  const std::string dir = temp_dir();
  GoldenFile golden;
  const Invocation engine = untidy({"--test-threads", "1", "descriptors::a_", "descriptors::b_"});
  const Invocation logged = untidy({"--logfile", "DIR/log", "descriptors::c_closes_and_opens"});
  const std::pair<Invocation, const char*> runs[] = {
      {engine, "descriptors.a_closes_all_but_standard:ok\ndescriptors.b_opens_a_data_file:ok\n"},
      {logged, "descriptors.c_closes_and_opens:ok\n"}};
  for (auto [inv, cases] : runs) {
    inv = isolated(inv, "process");
    inv.env["XML_OUTPUT_FILE"] = "DIR/test.xml";
    inv.env["FIXTURE_DATA_FILE"] = "DIR/data";
    golden.expect(inv, run(in_dir(inv, dir)));
    EXPECT_EQ(read_file(dir + "/data"), "data\n") << describe(inv);
    EXPECT_TRUE(valid_junit(read_file(dir + "/test.xml"), cases)) << describe(inv);
  }
  EXPECT_EQ(read_file(dir + "/log"), "ok descriptors::c_closes_and_opens\n");
}

TEST(UntidyTests, ForkedChildEndsWithItsOwnStatus) {
  Invocation on_runner_thread = untidy({"forking::"});
  on_runner_thread.env["LD_PRELOAD"] = built("libfixture_refuse_threads.so");
  on_runner_thread.env["FIXTURE_SPAWN_ERROR"] = "EAGAIN";
  // Nothing on standard error: the child's exit is its own, the parent sees its 7.
  GoldenFile golden;
  for (Invocation inv : {untidy({"forking::"}), on_runner_thread}) {
    // The child ends with the parent's other threads gone, whose memory the leak check would blame.
    inv.env["ASAN_OPTIONS"] = "detect_leaks=0:verify_asan_link_order=0";
    golden.expect(inv, run(inv));
  }
}

}  // namespace
}  // namespace e2e
