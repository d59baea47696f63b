/*
 * Checks what list_tests_with tells its writer, leaves in the log file and returns. Each test
 * prepares RunOptions and a vector of TestCase, runs the listing into a fresh RecordingWriter and
 * compares the recorded strings. Together the tests pin one order: the log file is emptied,
 * discovery_start is called, then each selected entry is printed and afterwards logged, and
 * discovery_finish closes with the counts. An error ends that sequence at the step where it
 * happens.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/listing/list_tests.hpp"
#include "support/doubles.hpp"

namespace testrun {
namespace {

using test_support::app_cases;
using test_support::dashboard_name;
using test_support::make_test;
using test_support::optimistic_name;
using test_support::RecordingWriter;
using test_support::ScratchPath;

using Calls = std::vector<std::string>;

// Its address is what turns an entry into a benchmark; no expectation depends on its result.
TestEntryResult bench_body(Bencher&) { return TestEntryResult::success(); }

TEST(ListTests, DiscoveryCallsFollowTheSelection) {
  std::vector<TestCase> with_extras = app_cases();
  TestCase bench = make_test("bench::speed");
  bench.testfn = TestFunction::static_benchmark(&bench_body);
  // The benchmark goes to the front and the ignored test to the back, which are the places they
  // take in the expected calls.
  with_extras.insert(with_extras.begin(), bench);
  TestCase ignored = make_test("tests::zz_later");
  ignored.desc.ignore = true;
  with_extras.push_back(ignored);

  struct Case {
    const char* what;
    std::vector<TestCase> registered;
    RunOptions options;
    // The complete sequence, so an extra, missing or reordered call fails the row.
    Calls calls;
  };
  RunOptions dashboard;
  dashboard.filters = {"dashboard"};
  RunOptions only;
  only.ignored_mode = IgnoredMode::only;
  RunOptions also;
  also.ignored_mode = IgnoredMode::also;
  RunOptions shuffled;  // a listing never shuffles
  shuffled.shuffle_seed = 0;
  // app_cases holds no benchmark, so the row using these options expects exactly the calls of the
  // default row.
  shuffled.run_benchmarks = true;

  // The counts overlap: of the four entries in with_extras, the default run reports tests=3
  // because tests::zz_later is still listed as a test, and ignored=1 because it would not run.
  // With IgnoredMode::also the same four are listed but ignored drops to 0, and with
  // IgnoredMode::only just that one entry remains, again with ignored=0.
  const Case cases[] = {
      {"default", app_cases(), {},
       {"discovery_start", "test_discovered " + optimistic_name + " test",
        "test_discovered " + dashboard_name + " test",
        "discovery_finish tests=2 benchmarks=0 ignored=0"}},
      {"filter", app_cases(), dashboard,
       {"discovery_start", "test_discovered " + dashboard_name + " test",
        "discovery_finish tests=1 benchmarks=0 ignored=0"}},
      {"nothing ignored", app_cases(), only,
       {"discovery_start", "discovery_finish tests=0 benchmarks=0 ignored=0"}},
      {"seed has no effect", app_cases(), shuffled,
       {"discovery_start", "test_discovered " + optimistic_name + " test",
        "test_discovered " + dashboard_name + " test",
        "discovery_finish tests=2 benchmarks=0 ignored=0"}},
      {"kinds and ignored count", with_extras, {},
       {"discovery_start", "test_discovered bench::speed benchmark",
        "test_discovered " + optimistic_name + " test",
        "test_discovered " + dashboard_name + " test", "test_discovered tests::zz_later test",
        "discovery_finish tests=3 benchmarks=1 ignored=1"}},
      {"included ignored no longer count", with_extras, also,
       {"discovery_start", "test_discovered bench::speed benchmark",
        "test_discovered " + optimistic_name + " test",
        "test_discovered " + dashboard_name + " test", "test_discovered tests::zz_later test",
        "discovery_finish tests=3 benchmarks=1 ignored=0"}},
      {"only ignored", with_extras, only,
       {"discovery_start", "test_discovered tests::zz_later test",
        "discovery_finish tests=1 benchmarks=0 ignored=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingWriter writer;
    // A false result means no error; the failing tests below compare the same result with
    // std::errc values.
    EXPECT_FALSE(list_tests_with(writer, c.options, c.registered));
    EXPECT_EQ(writer.calls, c.calls);
  }
}

TEST(ListTests, LogFileGetsOneLinePerEntry) {
  ScratchPath log("listing.log");
  // Old content makes the emptying visible, since a listing that appended would leave this line in
  // the file.
  log.write("stale line\n");
  RunOptions options;
  options.logfile = log.str();
  std::vector<TestCase> registered = app_cases();
  // The entry keeps its name and changes only its kind, so the log shows both the "benchmark" and
  // the "test" prefix.
  registered[0].testfn = TestFunction::static_benchmark(&bench_body);

  RecordingWriter writer;
  std::vector<std::string> log_at_call;
  // Snapshots the file at every writer call, which here are the start, two entries and the finish.
  // A line must therefore have reached the file before the next call, or the snapshot misses it.
  writer.on_call = [&](std::string_view) { log_at_call.push_back(log.contents()); };
  ASSERT_FALSE(list_tests_with(writer, options, registered));

  const std::string first = "benchmark " + optimistic_name + "\n";
  const std::string both = first + "test " + dashboard_name + "\n";
  // Emptied before the first print; each line follows its writer call.
  EXPECT_EQ(log_at_call, (std::vector<std::string>{"", "", first, both}));
  EXPECT_EQ(log.contents(), both);
}

TEST(ListTests, EmptySelectionStillEmptiesTheLogFile) {
  ScratchPath log("listing-empty.log");
  log.write("stale line\n");
  RunOptions options;
  options.logfile = log.str();
  // Matching is case-sensitive: "dashboard" selects one entry in the first test, this spelling
  // selects none.
  options.filters = {"Dashboard"};
  RecordingWriter writer;
  ASSERT_FALSE(list_tests_with(writer, options, app_cases()));
  EXPECT_EQ(log.contents(), "");
  EXPECT_EQ(writer.calls.back(), "discovery_finish tests=0 benchmarks=0 ignored=0");
}

TEST(ListTests, LogFileThatCannotBeCreatedStopsBeforeAnyPrint) {
  RunOptions options;
  // Creating the file fails because its parent directory does not exist; the listing does not
  // create directories.
  options.logfile = "/nonexistent-testrun-dir/list.log";
  RecordingWriter writer;
  EXPECT_EQ(list_tests_with(writer, options, app_cases()), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(writer.calls.empty());
}

TEST(ListTests, FirstErrorIsReturnedAndEndsTheListing) {
  struct Case {
    const char* what;
    std::string failing_operation;
    std::optional<std::string> logfile;
    std::errc error;
    // Includes the failing call itself, as the writer records a call before reporting its error.
    Calls calls;
  };
  // On Linux /dev/full can be opened but refuses writes for lack of space. The last row therefore
  // gets past opening the log, through discovery_start and the first print, and fails on the log
  // line that follows that print.
  const Case cases[] = {
      {"writer at start", "discovery_start", std::nullopt, std::errc::io_error,
       {"discovery_start"}},
      {"writer at an entry", "test_discovered", std::nullopt, std::errc::io_error,
       {"discovery_start", "test_discovered " + optimistic_name + " test"}},
      {"writer at the end", "discovery_finish", std::nullopt, std::errc::io_error,
       {"discovery_start", "test_discovered " + optimistic_name + " test",
        "test_discovered " + dashboard_name + " test",
        "discovery_finish tests=2 benchmarks=0 ignored=0"}},
      {"log write", "", "/dev/full", std::errc::no_space_on_device,
       {"discovery_start", "test_discovered " + optimistic_name + " test"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions options;
    options.logfile = c.logfile;
    RecordingWriter writer;
    writer.fail_on = c.failing_operation;
    EXPECT_EQ(list_tests_with(writer, options, app_cases()), c.error);
    EXPECT_EQ(writer.calls, c.calls);
  }
}

}  // namespace
}  // namespace testrun
