/*
 * Exercises the adapter for Catch2 executables along the path a run takes: recognising the help
 * text, parsing the listing, building the command line for a batch, and turning the printed XML
 * into started and finished events. The captured streams go through read_in_pieces with a chosen
 * piece size, so that results can be compared across different cuts, and finished then looks up
 * one test's result by name. The crash test also drives a progress reader by hand: feed first,
 * then unfinished_output for what the open test had written.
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
using testrun::Catch2Framework;
using testrun::ListedTest;
using testrun::ProgressEvent;
using testrun::ReportedStatus;
using Kind = ProgressEvent::Kind;

// Outputs of Debian's Catch2 2.13 running tests/fixtures/catch2_suite.cpp, as captured.

TEST(Catch2Adapter, RecognisesItsHelpAlone) {
  // Recognition is checked in both directions: this adapter refuses the other help texts, and the
  // other adapters refuse this one. If two of them claimed the same text, the help output could
  // not tell which framework an executable uses.
  EXPECT_TRUE(Catch2Framework().recognises(captured("catch2_help.txt")));
  EXPECT_FALSE(Catch2Framework().recognises(captured("doctest_help.txt")));
  EXPECT_FALSE(Catch2Framework().recognises(captured("googletest_help.txt")));
  EXPECT_FALSE(testrun::GoogleTestFramework().recognises(captured("catch2_help.txt")));
  EXPECT_FALSE(testrun::DoctestFramework().recognises(captured("catch2_help.txt")));
}

TEST(Catch2Adapter, ListsEveryNameAsWritten) {
  const testrun::Listing listing = Catch2Framework().parse_listing(captured("catch2_list.txt"));
  ASSERT_EQ(listing.error, "");
  std::vector<std::string> names;
  for (const ListedTest& test : listing.tests) {
    names.push_back(test.name);
    // A listed line carries no suite, so the whole name serves as the case name too.
    EXPECT_EQ(test.case_name, test.name);
    EXPECT_FALSE(test.disabled);
  }
  // Order and letter case both count: "passes" comes first and "Passes" last, as two separate
  // tests. Commas, brackets, stars and backslashes stay unescaped here, because escaping belongs
  // to the filter.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "passes", "fails with values", "checks twice", "throws", "prints", "prints and fails",
                       "sections", "may fail", "prints around failures", "flakes", "segfaults", "aborts", "exits",
                       "hangs", "spaces, commas and [brackets]", "star * and back\\slash", "quote \" and ~tilde",
                       "star * and back", "Passes"}));
  // Catch2 names its JUnit classes after its executable.
  EXPECT_EQ(Catch2Framework().report_class(listing.tests[0], "/build/fixture_catch2_suite"),
            "fixture_catch2_suite.global");
  // Catch2 quotes a name that begins with '#'.
  EXPECT_EQ(Catch2Framework().parse_listing("\"#hash\"\n\"quoted\"\n").tests.front().name, "#hash");
  // These quotes are part of the name, since no '#' follows the opening one; stripping them would
  // give a name the executable does not have.
  EXPECT_EQ(Catch2Framework().parse_listing("\"#hash\"\n\"quoted\"\n").tests.back().name, "\"quoted\"");
}

TEST(Catch2Adapter, EscapesEverythingASpecReadsAsSyntax) {
  // Each pair is a name and its escaped form. The backslash is escaped as well, so one in the name
  // becomes two in the spec; left single, it would be taken as escaping the character after it.
  const std::pair<std::string, std::string> cases[] = {
      {"plain name", "plain name"},
      {"spaces, commas and [brackets]", "spaces\\, commas and \\[brackets\\]"},
      {"star * and back\\slash", "star \\* and back\\\\slash"},
      {"quote \" and ~tilde", "quote \\\" and \\~tilde"},
      {"#hash", "\\#hash"},
  };
  for (const auto& [name, spec] : cases) EXPECT_EQ(testrun::catch2_filter(name), spec) << name;

  const ListedTest a{"a, b", "global", "a, b", false};
  const ListedTest c{"c*", "global", "c*", false};
  const ListedTest* both[] = {&a, &c};
  const testrun::FrameworkCommand command = Catch2Framework().run(both, false, "");
  // The comma inside the first name is escaped while the one joining the two names is bare. Both
  // tests therefore travel in a single last argument, and the spec still splits into two names at
  // the right place.
  EXPECT_EQ(command.arguments, (std::vector<std::string>{"--reporter", "xml", "--durations", "yes", "--order",
                                                          "decl", "--use-colour", "no", "a\\, b,c\\*"}));
}

TEST(Catch2Adapter, ReadsEachTestOfABatchWhereverTheStreamIsCut) {
  const std::string output = captured("catch2_batch.txt");
  // Fed as one piece, the stream gives the reference result, which the smaller pieces below must
  // reproduce event for event. A piece of one byte cuts inside tags, attributes and character
  // references alike.
  const std::vector<ProgressEvent> whole = read_in_pieces(Catch2Framework(), output, output.size());
  for (const std::size_t piece : {1u, 2u, 7u, 64u}) {
    EXPECT_EQ(read_in_pieces(Catch2Framework(), output, piece), whole) << piece;
  }
  // Catch2 matches names without regard to case: "passes" runs "Passes" too.
  std::vector<std::string> order;
  // A plus marks a start and a minus an end, so the list also shows that each test ends before the
  // next one begins.
  for (const ProgressEvent& event : whole) order.push_back((event.kind == Kind::started ? "+" : "-") + event.test.name);
  EXPECT_EQ(order, (std::vector<std::string>{
                       "+passes", "-passes", "+fails with values", "-fails with values", "+checks twice",
                       "-checks twice", "+throws", "-throws", "+prints", "-prints", "+prints and fails",
                       "-prints and fails", "+sections", "-sections", "+may fail", "-may fail",
                       "+prints around failures", "-prints around failures", "+spaces, commas and [brackets]",
                       "-spaces, commas and [brackets]", "+star * and back\\slash", "-star * and back\\slash", "+Passes", "-Passes"}));

  // The message holds the failures alone, while the output holds the console text with the
  // failures at their places in it. An empty output beside a message is shorthand that the loop
  // below expands.
  struct Expected {
    std::string name;
    ReportedStatus status;
    std::string message;
    std::string output;
  };
  // "may fail" has a failed check and still passes, so the status cannot be derived from the
  // presence of a failure message. "prints around failures" prints text that looks like one of the
  // reporter's own tags, which must come through as plain output.
  const Expected expected[] = {
      {"passes", ReportedStatus::passed, "", ""},
      {"fails with values", ReportedStatus::failed,
       "tests/fixtures/catch2_suite.cpp:28: FAILED:\n  REQUIRE( left == 3 )\nwith expansion:\n  2 == 3", ""},
      {"checks twice", ReportedStatus::failed,
       "tests/fixtures/catch2_suite.cpp:32: FAILED:\n  CHECK( std::string(\"abc\") == \"abd\" )\nwith expansion:\n"
       "  \"abc\" == \"abd\"\ntests/fixtures/catch2_suite.cpp:33: FAILED:\n  CHECK( 4 < 3 )",
       ""},
      {"throws", ReportedStatus::failed,
       "tests/fixtures/catch2_suite.cpp:36: FAILED:\ndue to unexpected exception with message:\n  disk on fire", ""},
      // Catch2 captures the standard streams itself; what went around them reaches the descriptor.
      {"prints", ReportedStatus::passed, "", "to stdout\nto stderr\nthrough stdio\n"},
      {"prints and fails", ReportedStatus::failed,
       "tests/fixtures/catch2_suite.cpp:47: FAILED:\nexplicitly with message:\n  gave up",
       "said before failing\ntests/fixtures/catch2_suite.cpp:47: FAILED:\nexplicitly with message:\n  gave up\n"},
      {"sections", ReportedStatus::failed, "tests/fixtures/catch2_suite.cpp:52: FAILED:\n  CHECK( 1 == 2 )", ""},
      {"may fail", ReportedStatus::passed, "tests/fixtures/catch2_suite.cpp:55: FAILED:\n  CHECK( false )", ""},
      {"prints around failures", ReportedStatus::failed,
       "tests/fixtures/catch2_suite.cpp:63: FAILED:\n  CHECK( 1 == 2 )\ntests/fixtures/catch2_suite.cpp:66: FAILED:\n"
       "  CHECK( 1 == 3 )",
       "a\ntests/fixtures/catch2_suite.cpp:63: FAILED:\n  CHECK( 1 == 2 )\nb<Expression>x\n"
       "tests/fixtures/catch2_suite.cpp:66: FAILED:\n  CHECK( 1 == 3 )\nc"},
  };
  for (const Expected& test : expected) {
    const testrun::ReportedTest* result = finished(whole, test.name);
    // This has to be an ASSERT, because the checks after it dereference the pointer.
    ASSERT_NE(result, nullptr) << test.name;
    EXPECT_EQ(result->status, test.status) << test.name;
    EXPECT_EQ(result->message, test.message) << test.name;
    // The console shows each failure where the reporter wrote it, among what the test printed;
    // an empty expected output here stands for the failures alone.
    const std::string output = test.output.empty() && !test.message.empty() ? test.message + "\n" : test.output;
    EXPECT_EQ(result->output, output) << test.name;
    EXPECT_TRUE(result->time.has_value()) << test.name;
  }
  // 13'000 ns is 13 microseconds, so a duration cut to whole milliseconds would become zero and
  // fail here.
  EXPECT_EQ(finished(whole, "passes")->time, std::optional(std::chrono::nanoseconds(13'000)));
}

TEST(Catch2Adapter, ACrashEndsItsTestAndAnExitLeavesItUnfinished) {
  std::string unfinished;
  const std::vector<ProgressEvent> crashed =
      read_in_pieces(Catch2Framework(), captured("catch2_crashed_batch.txt"), 5, &unfinished);
  // The size is asserted before index 3 is used. That last event is the end of the crashing test,
  // which counts as failed with the signal in its message, so no output is left over as
  // unfinished.
  ASSERT_EQ(crashed.size(), 4u);
  EXPECT_EQ(crashed[3].test.name, "segfaults");
  EXPECT_EQ(crashed[3].test.status, ReportedStatus::failed);
  EXPECT_EQ(crashed[3].test.message,
            "tests/fixtures/catch2_suite.cpp:81: FAILED:\ndue to a fatal error condition:\n"
            "  SIGSEGV - Segmentation violation signal");
  EXPECT_EQ(unfinished, "");

  const std::vector<ProgressEvent> exited =
      read_in_pieces(Catch2Framework(), captured("catch2_exited_batch.txt"), 3, &unfinished);
  // The odd count leaves one start without an end: the process exited inside the test, and the
  // reader must not make up a result for it.
  ASSERT_EQ(exited.size(), 3u);
  EXPECT_EQ(exited[2].kind, Kind::started);
  EXPECT_EQ(exited[2].test.name, "exits");
  // What the test wrote to std::cout was Catch2's to report, and is lost with the process.
  EXPECT_EQ(unfinished, "");

  const auto reader = Catch2Framework().progress();
  std::vector<ProgressEvent> events;
  // The last line has no line feed yet, but it must be handed over all the same when the stream
  // stops there.
  reader->feed("    <TestCase name=\"a\" line=\"1\">\nhalf a line", events);
  EXPECT_EQ(reader->unfinished_output(), "half a line");
}

}  // namespace
