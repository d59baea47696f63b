/*
 * Drives a JunitReport through a run's calls and compares the text it wrote, byte for byte, with a
 * document built from small shared pieces: declaration, suite head with totals, entries and tail.
 * The declaration is expected when the run begins and the rest when it ends, because the totals
 * stand ahead of the entries they count. Two forms of the document are checked: the default one,
 * and the engine's, which also shows elapsed times, failure messages and skipped tests. Later
 * tests cut the run short with `process_ending`, also from a second thread, and still expect one
 * complete document.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runner/text/markup.hpp"

#include "runner/report/junit_report.hpp"
#include "support/run_driver.hpp"

namespace testrun {
namespace {

using namespace test_support;

// A report with default settings. The driver hands its output to the callback, which moves it into
// the report, so from then on the report owns it and the tests read what was written through
// `run.text()`.
RunDriver junit() {
  return RunDriver([](auto out) { return std::make_unique<JunitReport>(std::move(out)); });
}

// No newline follows the declaration. It must be in the output before any result is known, and an
// ending process has to supply it itself if the run never began.
const std::string DECLARATION = R"(<?xml version="1.0" encoding="UTF-8"?>)";
// Holds the document's single newline, as its last byte. The tests use that to show that a
// document is one line, and count this piece to show that it was closed once.
const std::string TAIL = "<system-out/><system-err/></testsuite></testsuites>\n";

// Builds the default suite head. `tests` includes the skipped ones: one passed, one failed and one
// ignored test give `suite(1, 3, 1)`. `errors` stays 0 because crashes, timeouts and interruptions
// are all counted under `failures`. The space before the closing bracket is part of the expected
// bytes.
std::string suite(int failures, int tests, int skipped) {
  return R"(<testsuites><testsuite name="test" package="test" id="0" errors="0" failures=")" +
         std::to_string(failures) + R"(" tests=")" + std::to_string(tests) + R"(" skipped=")" +
         std::to_string(skipped) + R"(" >)";
}

// A complete, closed entry with the time of a test that reported none. Where something has to go
// inside the entry, a test cuts off the last two characters, `/>`, and goes on from there.
const std::string OPT_CASE =
    R"(<testcase classname="optimistic_update_tests" name="optimistic_update_helpers_exist_and_compile" time="0"/>)";
// Left open after the time, so a test can append `/>` or a body. Cutting the last two characters,
// `0"`, leaves the text at `time="`, ready for another value.
const std::string DASH_HEAD =
    R"(<testcase classname="tests" name="dashboard_refresh_tests_ui_refresh_all_path" time="0")";

TEST(JunitReport, PassingRunIsOneLine) {
  RunDriver run = junit();
  run.begin(2);
  EXPECT_EQ(run.text(), DECLARATION);
  run.start(OPT);
  // A slow-test warning has no place in the document, so it must change neither the text so far
  // nor the final entry.
  run.slow(OPT);
  run.finish(OPT, TestOutcome::ok());
  // This test was never reported as started. Its result alone is enough for a full entry.
  run.finish(DASH, TestOutcome::ok());
  EXPECT_EQ(run.text(), DECLARATION);  // the body waits for the totals
  EXPECT_TRUE(run.end());
  EXPECT_EQ(run.text(), DECLARATION + suite(0, 2, 0) + OPT_CASE + DASH_HEAD + "/>" + TAIL);
}

// A line break in the output is written as a character reference between two CDATA sections, which
// keeps the document on one line. The notice starts and ends with a newline, hence the empty
// section at both ends: "\nA\n" becomes `<![CDATA[]]>&#xA;<![CDATA[A]]>&#xA;<![CDATA[]]>`.
TEST(JunitReport, FailingTestWithItsNoticeAsCdata) {
  RunDriver run = junit();
  run.begin(2);
  run.finish(OPT, TestOutcome::ok());
  run.finish(DASH, TestOutcome::failed(), NOTICE);
  EXPECT_FALSE(run.end());
  EXPECT_EQ(run.text(),
            DECLARATION + suite(1, 2, 0) + OPT_CASE + DASH_HEAD +
                R"(><failure type="assert"/><system-out><![CDATA[]]>&#xA;<![CDATA[thread ')" +
                DASH.name + "' (7) panicked at crates\\app\\src\\main.cpp:6901:9:]]>&#xA;<![CDATA["
                "assertion failed: ui_receipt.succeeded]]>&#xA;<![CDATA[note: run with "
                "`TESTRUN_BACKTRACE=1` environment variable to display a backtrace]]>&#xA;"
                "<![CDATA[]]></system-out></testcase>" + TAIL);
  // `find` gives the first newline. If that is also the last byte, there is no other.
  EXPECT_EQ(run.text().find('\n'), run.text().size() - 1);
}

// Output is shown for a failed test whenever there is some, for a passed one when `show_output` is
// set, and for neither when it is empty. An entry with nothing inside closes itself with `/>`.
TEST(JunitReport, EntriesByOutcome) {
  struct Case {
    TestOutcome outcome;
    std::string output;
    // Without a reported time the attribute reads "0". With one, it is in seconds without trailing
    // zeros: 421,100 ns gives 0.0004211, and two whole seconds give "2" with no decimal point.
    std::optional<Duration> time;
    bool show_output;
    std::string time_text;
    std::string entry;  // after the case head
  };
  const std::string block = "<system-out><![CDATA[out]]></system-out>";
  const std::vector<Case> cases = {
      {TestOutcome::ok(), "", Duration::from_nanos(421'100), false, "0.0004211", "/>"},
      {TestOutcome::ok(), "out", std::nullopt, false, "0", "/>"},
      {TestOutcome::ok(), "", std::nullopt, true, "0", "/>"},
      {TestOutcome::ok(), "out", std::nullopt, true, "0", ">" + block + "</testcase>"},
      {TestOutcome::failed(), "", Duration{2, 0}, false, "2",
       R"(><failure type="assert"/></testcase>)"},
      {TestOutcome::failed_with_message("panicked after reporting success"), "", std::nullopt,
       false, "0",
       R"(><failure message="panicked after reporting success" type="assert"/></testcase>)"},
      {TestOutcome::failed_with_message("m"), "out", std::nullopt, false, "0",
       R"(><failure message="m" type="assert"/>)" + block + "</testcase>"},
      // No output block for a time-limit failure.
      {TestOutcome::timed_out(), "out", Duration{0, 150'000'000}, false, "0.15",
       R"(><failure type="timeout"/></testcase>)"},
  };
  for (const Case& c : cases) {
    RunDriver run = junit();
    run.tally.show_output = c.show_output;
    run.begin(1);
    run.finish(DASH, c.outcome, c.output, c.time);
    run.end();
    const std::string head =
        R"(<testcase classname="tests" name="dashboard_refresh_tests_ui_refresh_all_path" time=")" +
        c.time_text + "\"";
    // A timeout has its own `type` in the entry but counts as a failure in the suite's total like
    // the others.
    const int failed = c.outcome.counts_as_failure() ? 1 : 0;
    EXPECT_EQ(run.text(), DECLARATION + suite(failed, 1, 0) + head + c.entry + TAIL);
  }
}

// In the default document an ignored test raises both `tests` and `skipped` and leaves no entry,
// so the number of entries can be smaller than `tests`.
TEST(JunitReport, IgnoredAndEmptyRunsHaveNoEntries) {
  RunDriver bench_only = junit();
  bench_only.begin(2);
  bench_only.finish(OPT, TestOutcome::ignored());
  bench_only.finish(DASH, TestOutcome::ignored());
  EXPECT_TRUE(bench_only.end());
  EXPECT_EQ(bench_only.text(), DECLARATION + suite(0, 2, 2) + TAIL);

  RunDriver empty = junit();
  // The third argument is the number of tests filtered out. They appear in none of the totals: two
  // are left out here and `tests` is still 0.
  empty.begin(0, std::nullopt, 2);
  EXPECT_TRUE(empty.end());
  EXPECT_EQ(empty.text(), DECLARATION + suite(0, 0, 0) + TAIL);
}

// The same driver with the engine's settings, which are derived from a program path. The suite's
// name is the path's last part, here `app_tests`, as `engine_suite` expects.
RunDriver engine() {
  return RunDriver([](auto out) {
    return std::make_unique<JunitReport>(std::move(out), engine_junit_settings("/bin/app_tests"));
  });
}

// `time` is the whole attribute with its leading space, such as ` time="0.003"`. An empty string
// leaves the attribute out, which is what a process that ends in mid-run produces.
std::string engine_suite(int failures, int tests, int skipped, const std::string& time) {
  return R"(<testsuites><testsuite name="app_tests" package="app_tests" id="0" errors="0" failures=")" +
         std::to_string(failures) + R"(" tests=")" + std::to_string(tests) + R"(" skipped=")" +
         std::to_string(skipped) + "\"" + time + " >";
}

FinishedTest finished(const TestDescriptor& desc, TestOutcome outcome, std::string output,
                      Duration elapsed, std::string caught) {
  // The empty optional is the reported time, the one that exists when time reporting is on. With
  // it empty, a time in the document can have come from `elapsed` alone, which is how the two
  // documents are told apart.
  return {0, desc, std::move(outcome), std::nullopt, std::move(output), elapsed, std::move(caught)};
}

// The engine's document: each test's time without time reporting, the suite's, a message on
// every failure, the ignored listed; the suite after the program.
TEST(JunitReport, EngineEntriesByOutcome) {
  // The failure message is chosen in order: the outcome's own message, then the caught text, then
  // a general sentence. With outcome message "panicked after reporting success" and caught text
  // "boom", the first is shown and "boom" is dropped. A timeout with neither says "time limit
  // exceeded".
  struct Case {
    TestOutcome outcome;
    std::string caught;
    std::optional<std::string> ignore_message;
    std::string time_text;
    std::string entry;  // after the case head
  };
  const std::string block = "<system-out><![CDATA[out]]></system-out>";
  const Duration took = Duration::from_nanos(421'100);
  const std::vector<Case> cases = {
      {TestOutcome::ok(), "", std::nullopt, "0.0004211", "/>"},
      {TestOutcome::failed(), "assertion failed: ui_receipt.succeeded", std::nullopt, "0.0004211",
       R"(><failure message="assertion failed: ui_receipt.succeeded" type="assert"/>)" + block +
           "</testcase>"},
      {TestOutcome::failed(), "assertion `left == right` failed\n  left: 1\n right: 2", std::nullopt,
       "0.0004211",
       R"(><failure message="assertion `left == right` failed&#xA;  left: 1&#xA; right: 2" type="assert"/>)" +
           block + "</testcase>"},
      // An entry that returned an empty error text.
      {TestOutcome::failed(), "", std::nullopt, "0.0004211",
       R"(><failure message="the test failed" type="assert"/>)" + block + "</testcase>"},
      {TestOutcome::failed_with_message("panicked after reporting success"), "boom", std::nullopt,
       "0.0004211",
       R"(><failure message="panicked after reporting success" type="assert"/>)" + block +
           "</testcase>"},
      {TestOutcome::timed_out(), "", std::nullopt, "0.0004211",
       R"(><failure message="time limit exceeded" type="timeout"/></testcase>)"},
      {TestOutcome::ignored(), "", std::nullopt, "0", "><skipped/></testcase>"},
      {TestOutcome::ignored(), "", "needs <a> network", "0",
       R"(><skipped message="needs &lt;a&gt; network"/></testcase>)"},
  };
  for (const Case& c : cases) {
    TestDescriptor desc = DASH;
    desc.ignore_message = c.ignore_message;
    // An ignored test never ran, so it is given no elapsed time and its entry must say "0". It
    // also adds one to `skipped`.
    const bool ignored = c.outcome.kind == TestOutcome::Kind::ignored;
    RunDriver run = engine();
    run.begin(1);
    // Every case gets the output "out", including those whose entry must leave it out: passed,
    // timed out and ignored.
    run.finish(finished(desc, c.outcome, "out", ignored ? Duration{} : took, c.caught));
    run.end(Duration{0, 3'000'000});
    const int failed = c.outcome.counts_as_failure() ? 1 : 0;
    // The head without its last two characters ends at `time="`, and the case's own time and the
    // closing quote follow. The suite's time is the 3,000,000 ns passed to `end`, written as
    // 0.003.
    EXPECT_EQ(run.text(), DECLARATION + engine_suite(failed, 1, ignored ? 1 : 0, R"( time="0.003")") +
                              DASH_HEAD.substr(0, DASH_HEAD.size() - 2) + c.time_text + "\"" +
                              c.entry + TAIL)
        << c.entry;
  }
}

// A test's properties follow its result and come before its output, in both documents.
TEST(JunitReport, PropertiesFollowTheResult) {
  // Quotes and angle brackets in a value are escaped for an attribute. A property whose name and
  // value are both empty is still written, so none is silently dropped.
  const std::string props = R"(<properties><property name="key" value="v&quot;&lt;&gt;"/>)"
                            R"(<property name="" value=""/></properties>)";
  const std::string block = "<system-out><![CDATA[out]]></system-out>";
  // Properties force a passed entry open: what would have been `/>` becomes a body and a closing
  // tag.
  const struct {
    TestOutcome outcome;
    std::string output;
    std::string entry;  // after the case head's time
  } cases[] = {
      {TestOutcome::ok(), "", ">" + props + "</testcase>"},
      {TestOutcome::failed(), "out", R"(><failure message="caught" type="assert"/>)" + props + block + "</testcase>"},
      {TestOutcome::timed_out(), "",
       R"(><failure message="time limit exceeded" type="timeout"/>)" + props + "</testcase>"},
      {TestOutcome::ignored(), "", "><skipped/>" + props + "</testcase>"},
  };
  for (const auto& c : cases) {
    const bool ignored = c.outcome.kind == TestOutcome::Kind::ignored;
    // All cases carry the caught text "caught", yet it shows up in the failed one alone. The
    // timeout keeps its general sentence, and passed and ignored entries have no message from it.
    FinishedTest result = finished(DASH, c.outcome, c.output, Duration{}, "caught");
    result.properties = {{"key", "v\"<>"}, {"", ""}};
    RunDriver run = engine();
    run.begin(1);
    run.finish(result);
    // A zero duration is still printed as `time="0"` in the engine's suite head. The default
    // document has no such attribute at all.
    run.end(Duration{});
    const int failed = c.outcome.counts_as_failure() ? 1 : 0;
    EXPECT_EQ(run.text(), DECLARATION + engine_suite(failed, 1, ignored ? 1 : 0, R"( time="0")") +
                              DASH_HEAD.substr(0, DASH_HEAD.size() - 2) + "0\"" + c.entry + TAIL)
        << c.entry;
  }
  FinishedTest passed = finished(OPT, TestOutcome::ok(), "", Duration{}, "");
  passed.properties = {{"key", "v\"<>"}, {"", ""}};
  RunDriver run = junit();
  run.begin(1);
  run.finish(passed);
  run.end();
  // Cutting `/>` from the closed entry leaves it at the end of its time, where the body can begin.
  EXPECT_EQ(run.text(), DECLARATION + suite(0, 1, 0) + OPT_CASE.substr(0, OPT_CASE.size() - 2) + ">" + props +
                            "</testcase>" + TAIL);
}

// --format junit prints what it always did, though the record holds more.
TEST(JunitReport, SpecifiedDocumentIgnoresWhatOnlyTheEngineShows) {
  // The results carry one second of elapsed time and a caught message. Neither may show: the times
  // stay "0" and the failure has no `message`. The ignored test is counted, so `tests` is 3 while
  // two entries are written.
  RunDriver run = junit();
  run.begin(3);
  run.finish(finished(OPT, TestOutcome::ok(), "", Duration{1, 0}, ""));
  run.finish(finished(unit_descriptor("tests::skipped"), TestOutcome::ignored(), "", Duration{}, ""));
  run.finish(finished(DASH, TestOutcome::failed(), "", Duration{1, 0}, "assertion failed"));
  EXPECT_FALSE(run.end());
  EXPECT_EQ(run.text(), DECLARATION + suite(1, 3, 1) + OPT_CASE + DASH_HEAD +
                            R"(><failure type="assert"/></testcase>)" + TAIL);
}

// Each failed attempt of a test that ran again is an element of its own, with its message,
// type and output; the reported attempt closes the entry.
TEST(JunitReport, AttemptsOfATestThatRanAgain) {
  // The two flags, not the outcome, tell a crash or a time limit from an ordinary failure when the
  // outcome is a message. "killed by SIGSEGV" with `crashed` set gives type "crash"; without a
  // flag the type would be "assert".
  const auto attempt = [](std::string output, TestOutcome outcome, std::string caught = "",
                          bool over_limit = false, bool crashed = false) {
    FailedAttempt a(std::move(output), std::move(outcome));
    a.failure_message = std::move(caught);
    a.over_time_limit = over_limit;
    a.crashed = crashed;
    return a;
  };
  // The last attempt decides the element names. If it passed, the earlier ones become
  // `flakyFailure`. If it failed, the first attempt becomes the test's own `failure`, with its
  // output directly in the entry, and the later ones, the last included, become `rerunFailure`
  // with their output nested inside. In the third case "one" is therefore the failure's output and
  // "three" the last rerun's.
  struct Case {
    std::vector<FailedAttempt> earlier;
    TestOutcome last;
    std::string last_output;
    std::string entry;  // after the case head
  };
  const std::vector<Case> cases = {
      {{attempt("one", TestOutcome::failed(), "a < b"),
        attempt("", TestOutcome::failed_with_message("killed by SIGSEGV"), "", false, true)},
       TestOutcome::ok(),
       "",
       R"(><flakyFailure message="a &lt; b" type="assert"><system-out><![CDATA[one]]></system-out></flakyFailure>)"
       R"(<flakyFailure message="killed by SIGSEGV" type="crash"/></testcase>)"},
      {{attempt("", TestOutcome::failed_with_message("timed out after 1 s"), "", true)},
       TestOutcome::ok(),
       "done",
       R"(><flakyFailure message="timed out after 1 s" type="timeout"/>)"
       R"(<system-out><![CDATA[done]]></system-out></testcase>)"},
      // The first failure is the test's own, bare as a test run once has it here.
      {{attempt("one", TestOutcome::failed(), "x"), attempt("", TestOutcome::timed_out())},
       TestOutcome::failed(),
       "three",
       R"(><failure type="assert"/><system-out><![CDATA[one]]></system-out>)"
       R"(<rerunFailure message="time limit exceeded" type="timeout"/>)"
       R"(<rerunFailure message="the test failed" type="assert"><system-out><![CDATA[three]]></system-out>)"
       R"(</rerunFailure></testcase>)"},
  };
  for (const Case& c : cases) {
    FinishedTest result = finished(DASH, c.last, c.last_output, Duration{}, "");
    // Attempts count from 1, so two earlier failures make the reported attempt number 3.
    result.attempt = static_cast<std::uint32_t>(c.earlier.size() + 1);
    result.failed_attempts = c.earlier;
    RunDriver run = junit();
    run.begin(1);
    run.finish(std::move(result));
    run.end();
    // Failed attempts before a pass do not count: the first case has two of them and the suite
    // still says `failures="0"`.
    const int failed = c.last.counts_as_failure() ? 1 : 0;
    EXPECT_EQ(run.text(), DECLARATION + suite(failed, 1, 0) + DASH_HEAD + c.entry + TAIL) << c.entry;
  }
}

// The name is what follows the last slash. An empty path and one that ends in a slash leave
// nothing, and then the suite is called "test". The expected names are written as they look after
// escaping.
TEST(JunitReport, EngineSuiteIsNamedAfterTheProgram) {
  const std::pair<std::string, std::string> cases[] = {
      {"/work/build/app_tests", "app_tests"},
      {"app_tests_fail_refresh", "app_tests_fail_refresh"},
      {"./a\"b<c", "a&quot;b&lt;c"},
      {"", "test"},
      {"dir/", "test"},
  };
  for (const auto& [path, name] : cases) {
    const JunitSettings settings = engine_junit_settings(path);
    EXPECT_TRUE(settings.for_dashboards);
    RunDriver run([&](auto out) { return std::make_unique<JunitReport>(std::move(out), settings); });
    run.begin(0);
    run.end();
    // The comparison stops after the package, because the rest of the head holds totals and a time
    // that have nothing to do with the name.
    EXPECT_TRUE(run.text().starts_with(DECLARATION + R"(<testsuites><testsuite name=")" + name +
                                       R"(" package=")" + name + "\""))
        << path;
  }
}

// The prepared bytes of an ending process hold the suite's name and the skipped entries, and
// count what they hold.
TEST(JunitReport, AnEndingProcessCompletesTheEngineDocument) {
  // Three tests are announced, one is ignored, one is running and the third never starts. The
  // document must say `tests="2"`, the number it has entries for, and carry no suite time.
  RunDriver run = engine();
  run.begin(3);
  run.finish(finished(OPT, TestOutcome::ignored(), "", Duration{}, ""));
  run.start(DASH);
  // Gives the running test a known least time. The check further down has a lower bound only,
  // since a busy machine can stretch the sleep without limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Goes to the writer directly and no `end` follows: this call alone has to complete the
  // document. Its fields are the test's name, the reason, the captured output and the notice.
  run.writer->process_ending({DASH.name, "fatal signal: Aborted", "", ""});
  // The dying test's time is how long it ran.
  const std::string time_at = DASH_HEAD.substr(0, DASH_HEAD.size() - 2);
  std::string text = run.text();
  // The measured time differs from run to run, so its digits are located, checked on their own and
  // then replaced by "T". After that the whole document can be compared exactly.
  const std::size_t value = text.find(time_at) + time_at.size();
  const std::size_t value_end = text.find('"', value);
  ASSERT_NE(value_end, std::string::npos) << text;
  EXPECT_GE(std::stod(text.substr(value, value_end - value)), 0.002) << text;
  text.replace(value, value_end - value, "T");
  EXPECT_EQ(text, DECLARATION + engine_suite(1, 2, 1, "") +
                      R"(<testcase classname="optimistic_update_tests" name="optimistic_update_helpers_exist_and_compile" time="0"><skipped/></testcase>)" +
                      time_at + R"(T"><failure message="fatal signal: Aborted" type="crash"/></testcase>)" +
                      TAIL);
}

// The fraction has up to nine digits. Leading zeros are kept and trailing ones dropped: 80,520,000
// ns is 0.080520000 s and prints as 0.08052. Whole seconds have no decimal point, and a negative
// duration prints as "0".
TEST(JunitReport, SecondsOfAnEndingProcess) {
  using std::chrono::nanoseconds;
  const std::pair<nanoseconds, std::string> cases[] = {
      {nanoseconds(0), "0"},
      {nanoseconds(1), "0.000000001"},
      {nanoseconds(80'520'000), "0.08052"},
      {nanoseconds(1'500'000'000), "1.5"},
      {nanoseconds(12'000'000'000), "12"},
      {nanoseconds(123'456'789'012), "123.456789012"},
      {nanoseconds(-5), "0"},  // a clock that went back
  };
  for (const auto& [elapsed, text] : cases) {
    std::string out;
    StringSink sink(out);
    write_secs(sink, elapsed);
    EXPECT_EQ(out, text) << elapsed.count();
  }
}

// Fail-fast stopped the run after two of four results, with a third test still running.
TEST(JunitReport, TotalsOfAStoppedRunCountItsEntries) {
  // The total is 2, not the 4 announced or the 3 started. Unlike an ending process, a normal `end`
  // adds no interrupted entry for the test that is still running.
  RunDriver run = junit();
  run.begin(4);
  run.start(OPT);
  run.start(DASH);
  run.finish(OPT, TestOutcome::ok());
  run.start(unit_descriptor("tests::still_running"));
  run.finish(DASH, TestOutcome::failed());
  EXPECT_FALSE(run.end());
  EXPECT_EQ(run.text(), DECLARATION + suite(1, 2, 0) + OPT_CASE + DASH_HEAD +
                            R"(><failure type="assert"/></testcase>)" + TAIL);
}

// The name is first split at its `::` and both halves are then escaped. Line breaks and tabs
// become character references, because an XML parser turns raw ones in an attribute into spaces.
// The byte 0x01 is not allowed in XML 1.0 in any form, so U+FFFD, the bytes EF BF BD, takes its
// place.
TEST(JunitReport, HostileNamesAndMessagesCannotBreakTheDocument) {
  TestDescriptor hostile = unit_descriptor("m<&>::t\"x\ny\x01z\tw");
  RunDriver run = junit();
  run.begin(1);
  run.finish(hostile, TestOutcome::failed_with_message("a\"b<c>&\r\n"));
  run.end();
  EXPECT_EQ(run.text(),
            DECLARATION + suite(1, 1, 0) +
                R"(<testcase classname="m&lt;&amp;&gt;" name="t&quot;x&#xA;y)" "\xEF\xBF\xBD"
                R"(z&#x9;w" time="0"><failure message="a&quot;b&lt;c&gt;&amp;&#xD;&#xA;" type="assert"/></testcase>)" +
                TAIL);
}

// The kind is looked at first: integration and unknown tests use the kind's word as the class and
// keep their whole name, and a documentation test is split at its dash and trimmed. A unit test
// splits at the last `::` outside a type's angle brackets, or else at a dot. With a slash ahead of
// the `::`, as in "Sizes/std::string.Start", the dot decides. A dot at either end would leave an
// empty half, so such a name goes to "main" whole.
TEST(JunitReport, SplitClassName) {
  struct Case {
    std::string name;
    TestKind kind;
    std::string class_name;
    std::string test_name;
  };
  const std::vector<Case> cases = {
      {DASH.name, TestKind::unit, "tests", "dashboard_refresh_tests_ui_refresh_all_path"},
      {"a::b::c", TestKind::unit, "a::b", "c"},
      {"top_level", TestKind::unit, "main", "top_level"},
      {"Suite.Name", TestKind::unit, "Suite", "Name"},
      {"Prefix/Suite/0.Name/1", TestKind::unit, "Prefix/Suite/0", "Name/1"},
      {"a::b.c", TestKind::unit, "a", "b.c"},
      // A type's own "::" stays in the test's name, as GoogleTest's stays in its suite's.
      {"typed::empty<std::string>", TestKind::unit, "typed", "empty<std::string>"},
      {"a::b::sized<std::map<k::v, std::pair<x::y, z>>>", TestKind::unit, "a::b",
       "sized<std::map<k::v, std::pair<x::y, z>>>"},
      {"free::a > b::c", TestKind::unit, "free::a > b", "c"},
      {"Sizes/std::string.Start", TestKind::unit, "Sizes/std::string", "Start"},
      {"Prefix/Sizes/ns::Type.Name/2", TestKind::unit, "Prefix/Sizes/ns::Type", "Name/2"},
      {".hidden", TestKind::unit, "main", ".hidden"},
      {"trailing.", TestKind::unit, "main", "trailing."},
      {"a::b", TestKind::integration, "integration", "a::b"},
      {" src/lib.rs  -  line 12 ", TestKind::documentation, "src/lib.rs", "line 12"},
      {"a::b", TestKind::unknown, "unknown", "a::b"},
  };
  for (const Case& c : cases) {
    TestDescriptor d = unit_descriptor(c.name);
    // Replaces the kind that came with the descriptor, so one name, "a::b", can be split in
    // different ways.
    d.kind = c.kind;
    EXPECT_EQ(split_class_name(d), std::pair(c.class_name, c.test_name)) << c.name;
  }
}

// A process that ends in the middle of the run: what had finished, the dying test as a crash
// with its output and notice, the other running tests as interrupted, the closing tags.
TEST(JunitReport, AnEndingProcessCompletesTheDocument) {
  const TestDescriptor failing = unit_descriptor("checks::fails");
  const TestDescriptor skipped = unit_descriptor("checks::skipped");
  const TestDescriptor other = unit_descriptor("checks::still_running");
  const std::string notice = "\nthread 'x' (7) panicked at a.cpp:1:2:\nfatal signal: Aborted\n";
  const std::string failing_entry = R"(<testcase classname="checks" name="fails" time="0"><failure type="assert"/>)"
                                    "<system-out><![CDATA[out]]></system-out></testcase>";
  // The entry of a test that is no one's crash: its own message and type, and time "0" in the
  // default document even though it had started.
  const std::string other_entry =
      R"(<testcase classname="checks" name="still_running" time="0"><failure message="interrupted: )"
      R"(the process ended while this test was running" type="interrupted"/></testcase>)";
  struct Case {
    std::string what;
    ProcessEnding ending;
    std::string running_entries;
  };
  // Output is matched to running tests by name. The second name belongs to no started test, so its
  // text must not appear anywhere.
  const ProcessEnding::Running still_running_wrote[] = {{"checks::still_running", "so far\n"},
                                                        {"checks::never_started", "ignored"}};
  // Captured output and notice are joined before they are put into CDATA, and with both empty
  // there is no output block. `interrupted` outweighs `test_name`: the named test gets type
  // "interrupted" and the reason as its message, as does the other running one.
  const Case cases[] = {
      {"the dying test captured output",
       {DASH.name, "fatal signal: Aborted", "before\n", notice},
       DASH_HEAD + R"(><failure message="fatal signal: Aborted" type="crash"/><system-out>)" +
           to_cdata("before\n" + notice) + "</system-out></testcase>" + other_entry},
      {"the dying test captured nothing, its reason needs escaping",
       {DASH.name, "terminate called: \"a\" < b", "", ""},
       DASH_HEAD + R"(><failure message="terminate called: &quot;a&quot; &lt; b" type="crash"/></testcase>)" +
           other_entry},
      // A thread that is no test's ends the process: every running test was interrupted.
      {"no test is named",
       {"", "fatal signal: Segmentation fault", "", ""},
       DASH_HEAD + R"(><failure message="interrupted: the process ended while this test was running" )"
                   R"(type="interrupted"/></testcase>)" + other_entry},
      {"another running test captured output",
       {.test_name = DASH.name, .reason = "fatal signal: Aborted", .captured = "", .notice = "",
        .running = still_running_wrote},
       DASH_HEAD + R"(><failure message="fatal signal: Aborted" type="crash"/></testcase>)" +
           R"(<testcase classname="checks" name="still_running" time="0"><failure message="interrupted: )"
           R"(the process ended while this test was running" type="interrupted"/><system-out>)" +
           to_cdata("so far\n") + "</system-out></testcase>"},
      // Nobody's crash, whatever test the ending names: each running test was interrupted by
      // the signal, with the output it had.
      {"a signal from outside",
       {.test_name = DASH.name, .reason = "interrupted by SIGTERM", .captured = "", .notice = "",
        .running = still_running_wrote, .interrupted = true},
       DASH_HEAD + R"(><failure message="interrupted by SIGTERM" type="interrupted"/></testcase>)" +
           R"(<testcase classname="checks" name="still_running" time="0"><failure message="interrupted )"
           R"(by SIGTERM" type="interrupted"/><system-out>)" + to_cdata("so far\n") +
           "</system-out></testcase>"},
  };
  for (const Case& c : cases) {
    RunDriver run = junit();
    // All five tests are used: one passes, one fails, one is ignored and two are still running at
    // the end. That makes `suite(3, 5, 1)`: the two running tests count as failures next to the
    // real one, and the ignored one has no entry.
    run.begin(5);
    run.start(OPT);
    run.finish(OPT, TestOutcome::ok());
    run.start(failing);
    run.start(skipped);
    run.finish(skipped, TestOutcome::ignored());
    run.finish(failing, TestOutcome::failed(), "out");
    // Started in this order, and the entries of the running tests are expected in the same order,
    // behind those that had finished.
    run.start(DASH);
    run.start(other);
    run.writer->process_ending(c.ending);
    const std::string document = DECLARATION + suite(3, 5, 1) + OPT_CASE + failing_entry + c.running_entries + TAIL;
    EXPECT_EQ(run.text(), document) << c.what;
    EXPECT_EQ(run.text().find('\n'), run.text().size() - 1) << c.what;
    // Whatever the runner's thread still does before the process is gone adds nothing.
    run.finish(other, TestOutcome::ok());
    // The run's verdict is still false because of the earlier failure, but neither this call nor a
    // second ending may write another byte after the tail.
    EXPECT_FALSE(run.end());
    run.writer->process_ending(c.ending);
    EXPECT_EQ(run.text(), document) << c.what;
  }
}

TEST(JunitReport, AnEndingProcessAfterTheDocumentOrBeforeTheRunStarts) {
  RunDriver finished = junit();
  finished.begin(1);
  finished.start(OPT);
  finished.finish(OPT, TestOutcome::ok());
  EXPECT_TRUE(finished.end());
  const std::string document = finished.text();
  // Names a test that has already finished. Once `end` has closed the document, an ending must not
  // add a crash entry or a second tail.
  finished.writer->process_ending({OPT.name, "fatal signal: Aborted", "", ""});
  EXPECT_EQ(finished.text(), document);

  RunDriver unstarted = junit();
  // With no `begin`, the ending writes the declaration itself, followed by a suite of zeros, so
  // the result is still a complete document.
  unstarted.writer->process_ending({"", "fatal signal: Aborted", "", ""});
  EXPECT_EQ(unstarted.text(), DECLARATION + suite(0, 0, 0) + TAIL);
}

// The ending comes from another thread while the runner's thread goes on: the document holds
// whole entries only, as many as its totals say, and ends once.
TEST(JunitReport, AnEndingProcessOnAnotherThreadFindsWholeEntries) {
  RunDriver run = junit();
  // Must come before the thread starts, so the ending always meets a run that has begun. What it
  // meets after that is left to chance: no test, some finished ones, or one between its start and
  // its finish.
  run.begin(2000);
  std::thread ending([&] {
    run.writer->process_ending({"", "fatal signal: Aborted", "", ""});
  });
  for (int i = 0; i < 2000; ++i) {
    const TestDescriptor test = unit_descriptor("many::test_" + std::to_string(i));
    run.start(test);
    run.finish(test, TestOutcome::ok());
  }
  // The join comes before `end` and before the text is read, so nothing is writing by then. The
  // ending has closed the document at this point, and `end` must leave it alone.
  ending.join();
  run.end();
  const std::string& text = run.text();
  const auto count = [&](const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
  };
  // The suite head comes before all entries, so the first match is its attribute. `stoul` stops at
  // the closing quote. A missing attribute counts as 0.
  const auto total = [&](const std::string& attribute) {
    const std::size_t at = text.find(attribute + "=\"");
    return at == std::string::npos ? std::size_t{0} : std::stoul(text.substr(at + attribute.size() + 2));
  };
  // How many tests got in is not known beforehand, so the document is checked against itself. No
  // test is ignored here, which is why entries and `tests` must agree. All results pass, so a
  // failure can only be the one test caught between start and finish.
  EXPECT_EQ(count("<testcase "), total("tests")) << text;
  EXPECT_EQ(count(R"(type="interrupted")"), total("failures")) << text;
  EXPECT_EQ(count(TAIL), 1u);
  EXPECT_TRUE(text.ends_with(TAIL));
}

}  // namespace
}  // namespace testrun
