/*
 * Feeds scripted results to the terse console writer and compares the complete captured text, so
 * marks, spacing, line ends and order are all pinned. The helper wraps a TerseReport in a
 * RunDriver; begin, finish, slow and end push events through it, and text() returns what has come
 * out so far, even before the run ends. end() reports whether the run passed. The listing test
 * skips the driver and reads a string it shares with the writer.
 */
#include <gtest/gtest.h>

#include <string>

#include "runner/report/terse_report.hpp"
#include "support/run_driver.hpp"

namespace testrun {
namespace {

using namespace test_support;

// The colour choice goes both into the writer's config and to the driver, so one argument switches
// a whole run.
RunDriver terse(bool use_color = false) {
  const ConsoleReportConfig config{
      .use_color = use_color, .name_width = 0, .multithreaded = true, .time_settings = {}};
  return RunDriver([&](auto out) { return std::make_unique<TerseReport>(std::move(out), config); }, use_color);
}

TEST(TerseReport, PassingRun) {
  RunDriver run = terse();
  run.begin(2);
  run.start(OPT);
  run.start(DASH);
  run.finish(OPT, TestOutcome::ok(), {}, Duration::from_millis(500));  // times never shown
  run.finish(DASH, TestOutcome::ok());
  EXPECT_TRUE(run.end());
  // Two marks are far short of a full row, so no counter follows them, and the two start events
  // leave no text.
  EXPECT_EQ(run.text(), "\nrunning 2 tests\n.." + PASS_SUMMARY);
}

TEST(TerseReport, FailingRunInBothCompletionOrders) {
  // The block is the same for both orders. Its leading line feed either makes a blank line after a
  // FAILED line or ends a row of marks that is still open.
  const std::string section = "\nfailures:\n\n---- " + DASH.name + " stdout ----\n" + NOTICE +
                              "\n\nfailures:\n    " + DASH.name + "\n";
  RunDriver passing_first = terse();
  passing_first.begin(2);
  passing_first.finish(OPT, TestOutcome::ok());
  passing_first.finish(DASH, TestOutcome::failed(), NOTICE);
  EXPECT_FALSE(passing_first.end());
  // The failure finds a row open with one mark, so that row is closed first with " 1/2". The
  // counter covers the results before the failure, not the failure itself.
  EXPECT_EQ(passing_first.text(), "\nrunning 2 tests\n. 1/2\n" + DASH.name + " --- FAILED\n" +
                                      section + FAIL_SUMMARY);

  RunDriver failing_first = terse();
  failing_first.begin(2);
  failing_first.finish(DASH, TestOutcome::failed(), NOTICE);
  failing_first.finish(OPT, TestOutcome::ok());
  EXPECT_FALSE(failing_first.end());
  // With the failure first there is no open row to close, hence no counter. The later dot stays on
  // its own row until the section's line feed ends it.
  EXPECT_EQ(failing_first.text(),
            "\nrunning 2 tests\n" + DASH.name + " --- FAILED\n." + section + FAIL_SUMMARY);
}

TEST(TerseReport, RowsOf87MarksWithProgressCounter) {
  RunDriver run = terse();
  run.begin(200);
  // 175 results are two full rows of 87 and one mark more. The counter comes after marks 87 and
  // 174, and the last dot opens a third row that has no counter yet.
  for (int i = 0; i < 175; ++i) run.finish(OPT, i == 100 ? TestOutcome::ignored() : TestOutcome::ok());
  const std::string row(87, '.');
  std::string second(87, '.');
  // Result 100 counts from zero and the first row holds 0 to 86, so its mark stands at position 13
  // of the second row.
  second[100 - 87] = 'i';
  EXPECT_EQ(run.text(), "\nrunning 200 tests\n" + row + " 87/200\n" + second + " 174/200\n.");
}

TEST(TerseReport, FailureEndsTheRowAndCountsTowardsTheCounter) {
  RunDriver run = terse();
  run.begin(100);
  run.finish(OPT, TestOutcome::ok());
  run.finish(DASH, TestOutcome::failed());
  run.finish(DASH, TestOutcome::timed_out());
  for (int i = 0; i < 87; ++i) run.finish(OPT, TestOutcome::ok());
  // The first failure closes a row of one mark with 1/100; the second finds no open row and prints
  // just its line. The column restarts after them, so 87 more marks fill a row, while the counter
  // includes both failures: 1 + 2 + 87 = 90.
  EXPECT_EQ(run.text(), "\nrunning 100 tests\n. 1/100\n" + DASH.name + " --- FAILED\n" + DASH.name +
                            " --- FAILED\n" + std::string(87, '.') + " 90/100\n");
}

TEST(TerseReport, TimeoutMidRowKeepsTheColumn) {
  RunDriver run = terse();
  run.begin(90);
  for (int i = 0; i < 40; ++i) run.finish(OPT, TestOutcome::ok());
  run.slow(DASH);
  for (int i = 0; i < 47; ++i) run.finish(OPT, TestOutcome::ok());
  // The slow notice lands directly behind the 40 marks and ends its own line, but the column count
  // is not reset. The row therefore closes after 47 more marks, because 40 + 47 = 87.
  EXPECT_EQ(run.text(), "\nrunning 90 tests\n" + std::string(40, '.') + "test " + DASH.name +
                            " has been running for over 60 seconds\n" + std::string(47, '.') +
                            " 87/90\n");
}

TEST(TerseReport, OnlyTimeLimitFailuresGiveAnEmptyFailuresSection) {
  RunDriver run = terse();
  run.begin(2);
  run.finish(OPT, TestOutcome::ok());
  run.finish(DASH, TestOutcome::timed_out(), "slow\n");
  EXPECT_FALSE(run.end());
  // A timed-out test gets its FAILED line and makes the run fail, yet neither its name nor its
  // output "slow" is listed. Both headings are still printed, with nothing under them.
  EXPECT_EQ(run.text(), "\nrunning 2 tests\n. 1/2\n" + DASH.name +
                            " --- FAILED\n\nfailures:\n\nfailures:\n" + FAIL_SUMMARY);
}

TEST(TerseReport, ShowOutputAndColours) {
  RunDriver run = terse(true);
  // The flag sits on the tally that the driver hands to the writer, and it is what brings in the
  // successes section.
  run.tally.show_output = true;
  run.begin(2);
  run.finish(OPT, TestOutcome::ok(), "out\n");
  run.finish(DASH, TestOutcome::failed());
  EXPECT_FALSE(run.end());
  // Colours appear as readable markers: 2 for a pass, 1 for a failure. The successes come before
  // the failures, and DASH has no captured output, so it is listed by name without a stdout block.
  EXPECT_EQ(run.text(), "\nrunning 2 tests\n{color:2}.{reset} 1/2\n" + DASH.name +
                            " --- {color:1}FAILED{reset}\n\nsuccesses:\n\n---- " + OPT.name +
                            " stdout ----\nout\n\n\nsuccesses:\n    " + OPT.name +
                            "\n\nfailures:\n\nfailures:\n    " + DASH.name +
                            "\n\ntest result: {color:1}FAILED{reset}. 1 passed; 1 failed; 0 ignored; "
                            "0 measured; 0 filtered out; finished in 0.00s\n\n");
}

TEST(TerseReport, IgnoreMessageOfTheOnlyTest) {
  TestDescriptor ignored = DASH;
  ignored.ignore = true;
  ignored.ignore_message = "needs a network";
  RunDriver run = terse(true);
  run.begin(1);
  run.finish(ignored, TestOutcome::ignored());
  EXPECT_TRUE(run.end());
  // The ignore message follows the summary, after everything else. A run whose single test was
  // ignored still counts as ok.
  EXPECT_EQ(run.text(), "\nrunning 1 test\n{color:3}i{reset}\ntest result: {color:2}ok{reset}. "
                        "0 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out; finished in "
                        "0.00s\n\ntest: " + DASH.name + ", ignore_message: needs a network\n\n");

  // Not with more tests announced, nor without a message.
  for (const auto& [count, message] :
       {std::pair<std::size_t, bool>{2, true}, std::pair<std::size_t, bool>{1, false}}) {
    TestDescriptor d = ignored;
    if (!message) d.ignore_message.reset();
    RunDriver other = terse();
    other.begin(count);
    other.finish(d, TestOutcome::ignored());
    other.end();
    EXPECT_EQ(other.text().find("ignore_message"), std::string::npos) << other.text();
  }
}

TEST(TerseReport, ListingPrintsOnlyTheEntries) {
  auto sink = std::make_shared<std::string>();
  const auto writer = std::make_unique<TerseReport>(string_output(sink), ConsoleReportConfig{});
  ListingTally tally;
  // A count of 2 is supplied so that the missing total line in the expected text cannot be put
  // down to an empty tally.
  tally.test_count = 2;
  EXPECT_FALSE(writer->discovery_start());
  EXPECT_FALSE(writer->test_discovered(OPT, "test"));
  EXPECT_FALSE(writer->test_discovered(DASH, "test"));
  EXPECT_FALSE(writer->discovery_finish(tally));
  EXPECT_EQ(*sink, OPT.name + ": test\n" + DASH.name + ": test\n");
}

TEST(TerseReport, LabelsOnlyBenchmarksOnOneThread) {
  const ConsoleReportConfig config{.use_color = false, .name_width = 9, .multithreaded = false,
                                   .time_settings = {}};
  RunDriver run([&](auto out) { return std::make_unique<TerseReport>(std::move(out), config); });
  TestDescriptor bench = unit_descriptor("b::fast");
  bench.padding = NamePadding::pad_on_right;
  run.start(DASH);
  run.start(bench);
  // The start of DASH leaves no text. "b::fast" has 7 characters and is padded to the width of 9,
  // which with the separator gives three spaces before the dots.
  EXPECT_EQ(run.text(), "test b::fast   ... ");
}

}  // namespace
}  // namespace testrun
