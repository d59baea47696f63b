/*
 * Exercises the adapter for doctest executables: recognising the help text, parsing the XML
 * listing, choosing how to select a batch, and reading the reporter's stream into events. A listed
 * test carries its place in the listing, and run uses that place to pick between a range of
 * positions and a filter by name. Captured streams are replayed in pieces of several sizes, and
 * the outcome must not depend on the cuts. Crashed and exited runs then separate a test that ended
 * badly from one that did not end.
 */
#include <gtest/gtest.h>

#include "runner/frameworks/catch2.hpp"
#include "runner/frameworks/doctest.hpp"
#include "runner/frameworks/googletest.hpp"
#include "unit/frameworks/streams.hpp"

namespace {

using frameworks_test::captured;
using frameworks_test::finished;
using frameworks_test::read_in_pieces;
using testrun::DoctestFramework;
using testrun::ListedTest;
using testrun::ProgressEvent;
using testrun::ReportedStatus;
using Kind = ProgressEvent::Kind;

// Outputs of Debian's doctest 2.4.9 running tests/fixtures/doctest_suite.cpp, as captured.

TEST(DoctestAdapter, RecognisesItsHelpAlone) {
  // The refusals matter as much as the match: each adapter is shown a help text that belongs to
  // another, since a text claimed twice would not settle the framework.
  EXPECT_TRUE(DoctestFramework().recognises(captured("doctest_help.txt")));
  EXPECT_FALSE(DoctestFramework().recognises(captured("googletest_help.txt")));
  EXPECT_FALSE(testrun::GoogleTestFramework().recognises(captured("doctest_help.txt")));
  EXPECT_FALSE(testrun::Catch2Framework().recognises(captured("doctest_help.txt")));
}

TEST(DoctestAdapter, ListsNamesFilesAndSkippedTests) {
  const testrun::Listing listing = DoctestFramework().parse_listing(captured("doctest_list.txt"));
  ASSERT_EQ(listing.error, "");
  // The exact count is asserted first because the checks below index as far as 19.
  ASSERT_EQ(listing.tests.size(), 21u);
  const std::string file = "tests/fixtures/doctest_suite.cpp";
  // The last field is the test's place in the listing, counted from 0, and the suite field holds
  // the source file. Places must follow the listing without gaps, as ranges of tests are built
  // from them.
  EXPECT_EQ(listing.tests[0], (ListedTest{"passes", file, "passes", false, {}, 0}));
  // A skipped test stays in the listing marked as disabled. It keeps place 7, so the places of the
  // tests after it do not shift.
  EXPECT_EQ(listing.tests[7], (ListedTest{"skipped", file, "skipped", true, {}, 7}));
  EXPECT_EQ(listing.tests[9], (ListedTest{"in a suite", file, "in a suite", false, {}, 9}));
  EXPECT_EQ(listing.tests[17].name, "star * and question ?");
  EXPECT_EQ(listing.tests[19].name, "back\\slash");
  // A heading with no document after it has to be reported as an error, or it would pass for an
  // executable without tests.
  EXPECT_NE(DoctestFramework().parse_listing("[doctest] listing all test case names\n").error, "");
}

TEST(DoctestAdapter, EscapesTheFiltersSeparatorAndMatchesWildcardsByAnyCharacter) {
  // A star turns into a question mark, which stands for any one character, because a star left as
  // it is would match text of any length. The pattern can still match more than its own name:
  // "star ? and question ?" also fits "star x and question y". Brackets have no meaning in these
  // filters and stay bare, while commas and backslashes are escaped.
  const std::pair<std::string, std::string> cases[] = {
      {"plain name", "plain name"},
      {"spaces, commas and [brackets]", "spaces\\, commas and [brackets]"},
      {"star * and question ?", "star ? and question ?"},
      {"back\\slash", "back\\\\slash"},
  };
  for (const auto& [name, pattern] : cases) EXPECT_EQ(testrun::doctest_pattern(name), pattern) << name;

  // The last numbers are the places: 3 and 5 leave a gap, while 5 and 6 are neighbours. That
  // difference alone decides which form of selection the two batches below get.
  const ListedTest a{"a, b", "f.cpp", "a, b", false, {}, 3};
  const ListedTest c{"c*", "f.cpp", "c*", true, {}, 5};
  const ListedTest d{"d", "f.cpp", "d", false, {}, 6};
  const ListedTest* apart[] = {&a, &c};
  // Place 4 lies between the two tests, so a range would run a test nobody asked for and the names
  // are used instead. The comma inside the first name is escaped; the one between the patterns is
  // not.
  EXPECT_EQ(DoctestFramework().run(apart, true, "").arguments,
            (std::vector<std::string>{"--reporters=xml", "--case-sensitive=true", "--duration=true",
                                      "--no-colors=true", "--no-skipped-summary=true", "--test-case=a\\, b,c?", "--no-skip=true"}));
  // Tests side by side in the listing are taken by their places, counted from 1.
  const ListedTest* side_by_side[] = {&c, &d};
  // Places 5 and 6 become positions 6 and 7. No name pattern is passed, so a star or question mark
  // in a name cannot pull in other tests. Skipped tests are let in by --no-skip, which the
  // disabled test of this pair needs in order to run.
  EXPECT_EQ(DoctestFramework().run(side_by_side, true, "").arguments,
            (std::vector<std::string>{"--reporters=xml", "--case-sensitive=true", "--duration=true",
                                      "--no-colors=true", "--no-skipped-summary=true", "--no-skip=true", "--first=6", "--last=7"}));
  const ListedTest* one[] = {&d};
  // A single test is chosen by name and not by a range of one. The pattern comes last here because
  // --no-skip is left out when disabled tests are not requested.
  EXPECT_EQ(DoctestFramework().run(one, false, "").arguments.back(), "--test-case=d");
}

TEST(DoctestAdapter, ReadsEachTestOfABatchWhereverTheStreamIsCut) {
  const std::string output = captured("doctest_batch.txt");
  const std::vector<ProgressEvent> whole = read_in_pieces(DoctestFramework(), output, output.size());
  for (const std::size_t piece : {1u, 2u, 7u, 64u}) {
    // The piece size is printed on a mismatch, since the events alone would not tell which cut
    // caused it.
    EXPECT_EQ(read_in_pieces(DoctestFramework(), output, piece), whole) << piece;
  }
  std::vector<std::string> order;
  for (const ProgressEvent& event : whole) {
    // Starts are left out of this list, so it names the tests that ran to an end, in the order
    // they ended.
    if (event.kind == Kind::finished) order.push_back(event.test.name);
  }
  // The cases the filter left out are listed closed, and are not tests that ran.
  EXPECT_EQ(order, (std::vector<std::string>{"passes", "fails with values", "checks twice", "throws", "prints",
                                             "prints and fails", "subcases", "may fail", "in a suite",
                                             "prints around failures", "spaces, commas and [brackets]",
                                             "star * and question ?", "star x and question y"}));
  struct Expected {
    std::string name;
    ReportedStatus status;
    std::string message;
    std::string output;
  };
  // "throws" has a message without a file and line, unlike the failed checks around it. "may fail"
  // passes although a check failed, so its status has to follow the verdict on the whole case; the
  // message is kept even so.
  const Expected expected[] = {
      {"passes", ReportedStatus::passed, "", ""},
      {"fails with values", ReportedStatus::failed,
       "tests/fixtures/doctest_suite.cpp:28: FATAL ERROR: REQUIRE( left == 3 ) is NOT correct!\n"
       "  values: REQUIRE( 2 == 3 )",
       ""},
      {"checks twice", ReportedStatus::failed,
       "tests/fixtures/doctest_suite.cpp:32: ERROR: CHECK( std::string(\"abc\") == \"abd\" ) is NOT correct!\n"
       "  values: CHECK( abc == abd )\n"
       "tests/fixtures/doctest_suite.cpp:33: ERROR: CHECK( 4 < 3 ) is NOT correct!\n  values: CHECK( 4 <  3 )",
       ""},
      {"throws", ReportedStatus::failed, "test case THREW exception: disk on fire", ""},
      // The standard error stream is not the one the reporter writes to.
      {"prints", ReportedStatus::passed, "", "to stdout\nthrough stdio\n"},
      {"prints and fails", ReportedStatus::failed, "tests/fixtures/doctest_suite.cpp:47: FATAL ERROR: gave up",
       "said before failing\ntests/fixtures/doctest_suite.cpp:47: FATAL ERROR: gave up\n"},
      {"subcases", ReportedStatus::failed,
       "tests/fixtures/doctest_suite.cpp:52: ERROR: CHECK( 1 == 2 ) is NOT correct!\n  values: CHECK( 1 == 2 )", ""},
      {"may fail", ReportedStatus::passed,
       "tests/fixtures/doctest_suite.cpp:57: ERROR: CHECK( false ) is NOT correct!\n  values: CHECK( false )", ""},
      {"in a suite", ReportedStatus::passed, "", ""},
      {"prints around failures", ReportedStatus::failed,
       "tests/fixtures/doctest_suite.cpp:67: ERROR: CHECK( 1 == 2 ) is NOT correct!\n  values: CHECK( 1 == 2 )\n"
       "tests/fixtures/doctest_suite.cpp:70: ERROR: CHECK( 1 == 3 ) is NOT correct!\n  values: CHECK( 1 == 3 )",
       "a\ntests/fixtures/doctest_suite.cpp:67: ERROR: CHECK( 1 == 2 ) is NOT correct!\n  values: CHECK( 1 == 2 )\n"
       "b<Expression>x\ntests/fixtures/doctest_suite.cpp:70: ERROR: CHECK( 1 == 3 ) is NOT correct!\n"
       "  values: CHECK( 1 == 3 )\nc"},
  };
  for (const Expected& test : expected) {
    const testrun::ReportedTest* result = finished(whole, test.name);
    // Stops the test before a null result is dereferenced, and names the row that has no finished
    // event.
    ASSERT_NE(result, nullptr) << test.name;
    EXPECT_EQ(result->status, test.status) << test.name;
    EXPECT_EQ(result->message, test.message) << test.name;
    // The console shows each failure where the reporter wrote it, among what the test printed;
    // an empty expected output here stands for the failures alone.
    const std::string output = test.output.empty() && !test.message.empty() ? test.message + "\n" : test.output;
    EXPECT_EQ(result->output, output) << test.name;
    EXPECT_TRUE(result->time.has_value()) << test.name;
  }
  // 5'000 ns is 5 microseconds, which would vanish if times were kept in whole milliseconds.
  EXPECT_EQ(finished(whole, "passes")->time, std::optional(std::chrono::nanoseconds(5'000)));
}

TEST(DoctestAdapter, ACrashEndsItsTestAndAnExitLeavesItUnfinishedWithItsOutput) {
  std::string unfinished;
  const std::vector<ProgressEvent> crashed =
      read_in_pieces(DoctestFramework(), captured("doctest_crashed_batch.txt"), 5, &unfinished);
  ASSERT_EQ(crashed.size(), 4u);
  EXPECT_EQ(crashed[3].test.name, "segfaults");
  EXPECT_EQ(crashed[3].test.status, ReportedStatus::failed);
  EXPECT_EQ(crashed[3].test.message, "test case CRASHED: SIGSEGV - Segmentation violation signal");
  // The output keeps what the test printed, followed by the crash notice, whereas the message
  // above is the notice alone.
  EXPECT_EQ(crashed[3].test.output,
            "output before the crash\ntest case CRASHED: SIGSEGV - Segmentation violation signal\n");
  EXPECT_EQ(unfinished, "");

  const std::vector<ProgressEvent> exited =
      read_in_pieces(DoctestFramework(), captured("doctest_exited_batch.txt"), 3, &unfinished);
  // Three events are one complete pair and a start that has no end, because the process exited
  // inside that test.
  ASSERT_EQ(exited.size(), 3u);
  EXPECT_EQ(exited[2].kind, Kind::started);
  EXPECT_EQ(exited[2].test.name, "exits");
  // The text printed before the exit had already reached the stream, so it can be recovered from
  // the reader even though the test has no result.
  EXPECT_EQ(unfinished, "output before the exit\n");
}

}  // namespace
