/*
 * Exercises the adapter for GoogleTest executables, which reads the plain console text for
 * progress and can take messages and times from an XML report afterwards. The helpers load
 * captured output and replay it through a fresh progress reader in pieces of a chosen size,
 * returning the events and, if asked, the output of a test left open. Hand-written streams cover
 * line endings and message wording that the captures do not single out. The remaining tests cover
 * the listing, the report and the command line.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runner/frameworks/googletest.hpp"
#include "runner/frameworks/own_runner.hpp"

namespace {

using testrun::GoogleTestFramework;
using testrun::ListedTest;
using testrun::ProgressEvent;
using testrun::ReportedStatus;
using testrun::ReportedTest;
using Kind = ProgressEvent::Kind;
using namespace std::chrono_literals;

// Outputs of Debian's GoogleTest 1.12 running tests/fixtures/gtest_native.cpp, as captured.
std::string captured(const std::string& name) {
  // SOURCE_DIR has to be defined by the build. Binary mode keeps the bytes as captured, with no
  // translation of line endings. The check below is an EXPECT because an ASSERT returns without a
  // value and cannot be used in a function that returns a string; a missing capture therefore
  // yields an empty string and a recorded failure.
  std::ifstream in(std::string(SOURCE_DIR) + "/tests/unit/frameworks/captured/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string own_help() {
  // The text is the one the end-to-end tests hold as the expected help, so a change to that help
  // is tried against recognition as well.
  std::string help = [] {
    std::ifstream in(std::string(SOURCE_DIR) + "/tests/e2e/golden/help.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // An empty text would let the check that GoogleTest's adapter refuses it pass for the wrong
  // reason.
  EXPECT_FALSE(help.empty());
  return help;
}

// Every piece size: the reader must not care where the stream is cut.
std::vector<ProgressEvent> read_in_pieces(const std::string& output, std::size_t piece,
                                          std::string* unfinished = nullptr) {
  // The reader keeps state between feeds, so each replay starts with a new one.
  const auto reader = GoogleTestFramework().progress();
  std::vector<ProgressEvent> events;
  // The piece must not be 0, or the loop would never advance. The last piece may be shorter, as
  // substr stops at the end: 10 bytes in pieces of 7 give 7 and then 3.
  for (std::size_t at = 0; at < output.size(); at += piece) {
    reader->feed(std::string_view(output).substr(at, piece), events);
  }
  // Asked for after the last feed, when whatever still belongs to an open test is known.
  const std::string rest = reader->unfinished_output();
  if (unfinished != nullptr) *unfinished = rest;
  return events;
}

TEST(GoogleTestAdapter, RecognisesItsHelpAndNotTheRunnersOwn) {
  const GoogleTestFramework googletest;
  const testrun::OwnRunnerFramework own;
  EXPECT_TRUE(googletest.recognises(captured("googletest_help.txt")));
  // The two adapters are tried on each other's help, as both belong to test runners and must not
  // be confused.
  EXPECT_FALSE(googletest.recognises(own_help()));
  EXPECT_FALSE(own.recognises(captured("googletest_help.txt")));
  EXPECT_TRUE(own.recognises(own_help()));
}

TEST(GoogleTestAdapter, ReadsTheListingWithItsSuitesParametersAndDisabledTests) {
  const testrun::Listing listing = GoogleTestFramework().parse_listing(captured("googletest_list.txt"));
  ASSERT_EQ(listing.error, "");
  // The full name is the suite, a dot and the case. Slashes stay where the listing has them: in
  // the suite for typed tests, as in Typed/0, and in both parts for parameterised ones, as in
  // Small/Numbers and positive/0. The DISABLED_ prefix sets the flag but remains in the name,
  // since the filter needs it.
  const std::vector<ListedTest> expected = {
      {"Plain.passes", "Plain", "passes", false},
      {"Plain.fails", "Plain", "fails", false},
      {"Plain.skips", "Plain", "skips", false},
      {"Plain.prints", "Plain", "prints", false},
      {"Plain.flakes", "Plain", "flakes", false},
      {"Plain.DISABLED_later", "Plain", "DISABLED_later", true},
      {"Ending.crashes", "Ending", "crashes", false},
      {"Ending.aborts", "Ending", "aborts", false},
      {"Ending.exits", "Ending", "exits", false},
      {"Ending.hangs", "Ending", "hangs", false},
      {"Typed/0.sized", "Typed/0", "sized", false},
      {"Typed/1.sized", "Typed/1", "sized", false},
      {"Small/Numbers.positive/0", "Small/Numbers", "positive/0", false},
      {"Small/Numbers.positive/1", "Small/Numbers", "positive/1", false},
  };
  EXPECT_EQ(listing.tests, expected);
  // An indented line is a case, and without a suite line before it there is no full name to build,
  // so the listing is an error.
  EXPECT_NE(GoogleTestFramework().parse_listing("  orphan\n").error, "");
}

TEST(GoogleTestAdapter, ReadsEachTestOfABatchWhereverTheStreamIsCut) {
  const std::string output = captured("googletest_batch.txt");
  const std::vector<ProgressEvent> whole = read_in_pieces(output, output.size());
  // Six tests with a start and an end each make 12 events. Test i starts at 2 * i and ends at 2 *
  // i + 1, so Plain.fails, with i = 1, is found at 2 and 3.
  ASSERT_EQ(whole.size(), 12u);
  const std::vector<std::pair<std::string, ReportedStatus>> ends = {
      {"Plain.passes", ReportedStatus::passed},  {"Plain.fails", ReportedStatus::failed},
      {"Plain.skips", ReportedStatus::skipped},  {"Plain.prints", ReportedStatus::passed},
      {"Small/Numbers.positive/0", ReportedStatus::passed}, {"Small/Numbers.positive/1", ReportedStatus::passed}};
  for (std::size_t i = 0; i < ends.size(); ++i) {
    EXPECT_EQ(whole[2 * i].kind, Kind::started);
    EXPECT_EQ(whole[2 * i].test.name, ends[i].first);
    EXPECT_EQ(whole[2 * i + 1].kind, Kind::finished);
    EXPECT_EQ(whole[2 * i + 1].test.name, ends[i].first);
    EXPECT_EQ(whole[2 * i + 1].test.status, ends[i].second) << ends[i].first;
    // A reported time of zero is still a time and must differ from having none.
    EXPECT_EQ(whole[2 * i + 1].test.time, std::optional(0ns));
  }
  EXPECT_EQ(whole[3].test.output,
            "tests/fixtures/gtest_native.cpp:17: Failure\nExpected equality of these values:\n"
            "  2 * 3\n    Which is: 6\n  7\narithmetic\n");
  EXPECT_EQ(whole[5].test.output, "tests/fixtures/gtest_native.cpp:19: Skipped\nno device here\n");
  // As the report file words them.
  EXPECT_EQ(whole[3].test.message,
            "tests/fixtures/gtest_native.cpp:17\nExpected equality of these values:\n  2 * 3\n    Which is: 6\n  7\narithmetic");
  EXPECT_EQ(whole[5].test.message, "tests/fixtures/gtest_native.cpp:19\nno device here");
  // Printed text alone does not make a message; a passed test keeps it in the output.
  EXPECT_EQ(whole[7].test.message, "");
  EXPECT_EQ(whole[7].test.output, "to stdout\nto stderr\n");
  EXPECT_EQ(whole[1].test.output, "");
  for (const std::size_t piece : {1u, 2u, 7u, 64u}) EXPECT_EQ(read_in_pieces(output, piece), whole) << piece;
}

TEST(GoogleTestAdapter, ATestThatKilledItsProcessKeepsWhatItWrote) {
  std::string unfinished;
  const std::vector<ProgressEvent> events = read_in_pieces(captured("googletest_crashed_batch.txt"), 5, &unfinished);
  // Nine is odd, so the last start has no end: the crash printed no closing line, and the text
  // before it comes back as unfinished output.
  ASSERT_EQ(events.size(), 9u);
  EXPECT_EQ(events.back().kind, Kind::started);
  EXPECT_EQ(events.back().test.name, "Ending.crashes");
  EXPECT_EQ(unfinished, "about to crash\n");

  const auto reader = GoogleTestFramework().progress();
  std::vector<ProgressEvent> none;
  reader->feed("[ RUN      ] A.b\nhalf a line", none);
  EXPECT_EQ(reader->unfinished_output(), "half a line");
}

TEST(GoogleTestAdapter, OutputWithoutALastLineFeedEndsBeforeTheEndLine) {
  const auto reader = GoogleTestFramework().progress();
  std::vector<ProgressEvent> events;
  // The end marker sits in the middle of a line, right after the test's own text. The text becomes
  // output with a line feed added, and the parameter note after the name is dropped, leaving A.b
  // and 12 ms.
  reader->feed("[ RUN      ] A.b\nno line feed[  FAILED  ] A.b, where GetParam() = 3 (12 ms)\n", events);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].test,
            (ReportedTest{"A.b", ReportedStatus::failed, "", "no line feed\n", std::optional(12ms)}));
  events.clear();
  // The same reader goes on to a second test, so nothing of the first may leak into it.
  reader->feed("[ RUN      ] A.c\nf.cpp:3: Failure\nfirst\nf.cpp:4: Failure\nsecond\n[  FAILED  ] A.c (0 ms)\n", events);
  ASSERT_EQ(events.size(), 2u);
  // Only the first location loses its ": Failure"; the second failure keeps the wording of the
  // console.
  EXPECT_EQ(events[1].test.message, "f.cpp:3\nfirst\nf.cpp:4: Failure\nsecond");
  EXPECT_EQ(reader->unfinished_output(), "");
}

TEST(GoogleTestAdapter, TheReportGivesTheMessagesOfFailuresAndSkips) {
  // The report is matched to these results by name. It fills in messages and the missing time,
  // leaves the console output alone, and does not touch a result it has no entry for.
  std::vector<ReportedTest> results = {{"Plain.fails", ReportedStatus::failed, "", "console", std::nullopt},
                                       {"Plain.skips", ReportedStatus::skipped, "", "", std::nullopt},
                                       {"Not.reported", ReportedStatus::passed, "", "", std::optional(5ms)}};
  GoogleTestFramework().read_report(captured("googletest_batch.xml"), results);
  EXPECT_EQ(results[0].message,
            "tests/fixtures/gtest_native.cpp:17\nExpected equality of these values:\n  2 * 3\n    Which is: 6\n  7\narithmetic");
  EXPECT_EQ(results[0].output, "console");
  EXPECT_EQ(results[0].time, std::optional(0ns));
  EXPECT_EQ(results[1].message, "tests/fixtures/gtest_native.cpp:19\nno device here");
  EXPECT_EQ(results[2].time, std::optional(5ms));
  std::vector<ReportedTest> untouched = results;
  // A report cut short, as a dying process may leave it, must change nothing.
  GoogleTestFramework().read_report("<testsuites><testsuite", untouched);
  EXPECT_EQ(untouched, results);
}

TEST(GoogleTestAdapter, RunsOneOrABatchByFilter) {
  const ListedTest a{"A.b", "A", "b", false};
  const ListedTest c{"C/0.d/1", "C/0", "d/1", true};
  const ListedTest* both[] = {&a, &c};
  const testrun::FrameworkCommand command = GoogleTestFramework().run(both, true, "/tmp/r.xml");
  // Names are joined by colons. Asking for disabled tests and giving a report path each add one
  // argument, and both are absent from the single run below.
  EXPECT_EQ(command.arguments, (std::vector<std::string>{"--gtest_filter=A.b:C/0.d/1", "--gtest_color=no",
                                                          "--gtest_also_run_disabled_tests",
                                                          "--gtest_output=xml:/tmp/r.xml"}));
  const ListedTest* one[] = {&a};
  EXPECT_EQ(GoogleTestFramework().run(one, false, "").arguments,
            (std::vector<std::string>{"--gtest_filter=A.b", "--gtest_color=no"}));
  // GTEST_BRIEF in the environment would hide the lines of passing tests, and the reader depends
  // on those lines for its events.
  EXPECT_NE(std::find(command.unset_environment.begin(), command.unset_environment.end(), "GTEST_BRIEF"),
            command.unset_environment.end());
}

}  // namespace
