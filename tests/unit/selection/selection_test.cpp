/*
 * Tests how registered tests become a run: which are selected, how they are numbered and shuffled,
 * and where the seed comes from. select_tests applies filters, skips, must-panic exclusion and the
 * ignored mode. prepare_run builds on the selection, reports two events through a sink, and
 * returns a run list and a benchmark list. determine_shuffle_seed is tested apart, mostly with a
 * clock passed in so that the result is fixed. Tables of cases drive much of it, each row traced
 * by its label where it has one.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runner/notice/failure.hpp"
#include "runner/registry/bencher.hpp"
#include "runner/selection/selection.hpp"
#include "support/doubles.hpp"

namespace testrun {
namespace {

using test_support::app_cases;
using test_support::dashboard_name;
using test_support::make_test;
using test_support::names_of;
using test_support::optimistic_name;

using Names = std::vector<std::string>;

TEST(FilterMatches, SubstringOrWholeNameByBytes) {
  struct Case {
    std::string_view name, filter;
    bool exact, matches;
  };
  // An empty filter is a substring of every name, so it matches unless exact is set, when it would
  // have to equal the whole name. A filter longer than the name cannot match in either mode.
  const Case cases[] = {
      {"tests::a", "tests", false, true},    {"tests::a", "Tests", false, false},
      {"tests::a", "", false, true},         {"tests::a", "", true, false},
      {"tests::a", "tests", true, false},    {"tests::a", "tests::a", true, true},
      {"tests::a", " tests", false, false},  {"tests::a", "s::", false, true},
      {"tests::a", "tests::a::b", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filter_matches(c.name, c.filter, c.exact), c.matches)
        << c.name << " / " << c.filter << " exact=" << c.exact;
  }
}

TEST(SelectTests, NameFiltersSkipsAndModesOnTheAppCases) {
  struct Case {
    const char* what;
    Names filters;
    Names skip;
    bool exact = false;
    IgnoredMode ignored_mode = IgnoredMode::no;
    bool exclude_should_panic = false;
    Names selected;
  };
  // Filters are joined by "or", and a match on any skip removes the test even if a filter chose
  // it. With exact set, the skip "tests" removes nothing, since neither name equals it. Neither
  // app case is ignored, which is why the mode "only" selects none and "also" selects both.
  const Case cases[] = {
      {"no filters", {}, {}, false, IgnoredMode::no, false, {optimistic_name, dashboard_name}},
      {"both contain tests", {"tests"}, {}, false, IgnoredMode::no, false,
       {optimistic_name, dashboard_name}},
      {"substring", {"dashboard"}, {}, false, IgnoredMode::no, false, {dashboard_name}},
      {"case matters", {"Dashboard"}, {}, false, IgnoredMode::no, false, {}},
      {"exact needs the whole name", {"tests"}, {}, true, IgnoredMode::no, false, {}},
      {"exact full name", {dashboard_name}, {}, true, IgnoredMode::no, false, {dashboard_name}},
      {"union keeps registered order", {"dashboard", "optimistic"}, {}, false, IgnoredMode::no,
       false, {optimistic_name, dashboard_name}},
      {"a test matched twice appears once", {"tests", "dashboard"}, {}, false, IgnoredMode::no,
       false, {optimistic_name, dashboard_name}},
      {"skip beats filter", {"dashboard"}, {"refresh"}, false, IgnoredMode::no, false, {}},
      {"skip alone", {}, {"tests"}, false, IgnoredMode::no, false, {}},
      {"skip one", {}, {"optimistic"}, false, IgnoredMode::no, false, {dashboard_name}},
      {"exact governs skips", {}, {"tests"}, true, IgnoredMode::no, false,
       {optimistic_name, dashboard_name}},
      {"exact skip of a full name", {}, {optimistic_name}, true, IgnoredMode::no, false,
       {dashboard_name}},
      {"only ignored", {}, {}, false, IgnoredMode::only, false, {}},
      {"include ignored", {}, {}, false, IgnoredMode::also, false,
       {optimistic_name, dashboard_name}},
      {"no must-panic test", {}, {}, false, IgnoredMode::no, true,
       {optimistic_name, dashboard_name}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions options;
    options.filters = c.filters;
    options.skip = c.skip;
    options.exact = c.exact;
    options.ignored_mode = c.ignored_mode;
    options.exclude_should_panic = c.exclude_should_panic;
    // Comparing whole lists checks order and duplicates as well as membership.
    EXPECT_EQ(names_of(select_tests(options, app_cases())), c.selected);
  }
}

TEST(SelectTests, IgnoredModesAndMustPanicExclusion) {
  std::vector<TestCase> registered = {make_test("a"), make_test("b"), make_test("c"),
                                      make_test("d")};
  // The four tests cover the combinations: a is ignored, b is plain, c must panic, and d both must
  // panic and is ignored.
  registered[0].desc.ignore = true;
  registered[0].desc.ignore_message = "later";
  registered[2].desc.panic_expectation = PanicExpectation::expected();
  registered[3].desc.panic_expectation = PanicExpectation::expected_with_text("boom");
  registered[3].desc.ignore = true;

  using Selected = std::vector<std::pair<std::string, bool>>;  // name, ignore flag
  struct Case {
    const char* what;
    IgnoredMode mode;
    bool exclude_should_panic;
    Selected selected;
  };
  // In the last row the mode "only" leaves a and d, and the exclusion removes c and d, so just a
  // remains, with its flag cleared. In the mode "no" ignored tests are still returned with their
  // flag set, so that they can be reported as ignored.
  const Case cases[] = {
      {"flags kept", IgnoredMode::no, false,
       {{"a", true}, {"b", false}, {"c", false}, {"d", true}}},
      {"flags cleared", IgnoredMode::also, false,
       {{"a", false}, {"b", false}, {"c", false}, {"d", false}}},
      {"only the ignored, cleared", IgnoredMode::only, false, {{"a", false}, {"d", false}}},
      {"must-panic tests dropped", IgnoredMode::no, true, {{"a", true}, {"b", false}}},
      {"exclusion before ignored mode", IgnoredMode::only, true, {{"a", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions options;
    options.ignored_mode = c.mode;
    options.exclude_should_panic = c.exclude_should_panic;
    Selected got;
    // Every row selects from the same registered list, so the expected flags hold only if clearing
    // touches the returned cases and not the originals.
    for (const TestCase& t : select_tests(options, registered)) {
      got.emplace_back(t.desc.name, t.desc.ignore);
    }
    EXPECT_EQ(got, c.selected);
  }
  // The ignore reason stays; only the flag is cleared.
  RunOptions also;
  also.ignored_mode = IgnoredMode::also;
  EXPECT_EQ(select_tests(also, registered)[0].desc.ignore_message, "later");
}

// Records the events of a run preparation as text.
struct EventLog {
  std::vector<std::string> lines;
  std::optional<std::size_t> fail_at;  // index of the event that fails

  // The returned function keeps a pointer to this log, so the log must outlive it and must not be
  // moved meanwhile.
  EventSink sink() {
    return [this](const RunEvent& e) -> std::error_code {
      if (const auto* f = std::get_if<event::FilteredOut>(&e)) {
        lines.push_back("filtered_out " + std::to_string(f->count));
      } else if (const auto* b = std::get_if<event::RunBegins>(&e)) {
        lines.push_back("run_begins " + std::to_string(b->count) + " seed=" +
                        (b->shuffle_seed ? std::to_string(*b->shuffle_seed) : "none"));
      } else {
        // An event of any other kind leaves a line that no expected list contains, so the
        // comparison fails instead of passing over it.
        lines.push_back("unexpected event");
      }
      // The line is added before this check, so size() - 1 is the index of the current event and
      // the failing event is recorded too.
      if (fail_at && lines.size() - 1 == *fail_at) return std::make_error_code(std::errc::io_error);
      return {};
    };
  }
};

// Pairs each index with its name in list order, so that one comparison covers both the order of
// the run and the numbering.
std::vector<std::pair<RunIndex, std::string>> indexed_names(const std::vector<IndexedCase>& list) {
  std::vector<std::pair<RunIndex, std::string>> out;
  for (const IndexedCase& c : list) out.emplace_back(c.index, c.test.desc.name);
  return out;
}

TEST(PrepareRun, NumbersInRegisteredOrderAndEmitsFilteredOutThenRunBegins) {
  struct Case {
    const char* what;
    Names filters;
    std::optional<std::uint64_t> seed;
    std::vector<std::string> events;
    std::vector<std::pair<RunIndex, std::string>> run_list;
  };
  // Numbering starts after the filtering: dashboard is registered second, but gets index 0 when it
  // is the one test left. Both events are sent even when nothing is selected. Seeds 0 and 4 give
  // the swapped and the kept order for these two names, as in the shuffle tests.
  const Case cases[] = {
      {"default", {}, std::nullopt, {"filtered_out 0", "run_begins 2 seed=none"},
       {{0, optimistic_name}, {1, dashboard_name}}},
      {"filtered", {"dashboard"}, std::nullopt, {"filtered_out 1", "run_begins 1 seed=none"},
       {{0, dashboard_name}}},
      {"nothing selected", {"Dashboard"}, std::nullopt,
       {"filtered_out 2", "run_begins 0 seed=none"}, {}},
      // The index is given before the shuffle and travels with its test.
      {"shuffled", {}, 0, {"filtered_out 0", "run_begins 2 seed=0"},
       {{1, dashboard_name}, {0, optimistic_name}}},
      {"seed that keeps the order", {}, 4, {"filtered_out 0", "run_begins 2 seed=4"},
       {{0, optimistic_name}, {1, dashboard_name}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions options;
    options.filters = c.filters;
    options.shuffle_seed = c.seed;
    EventLog log;
    IoResult<PreparedRun> prepared = prepare_run(options, app_cases(), log.sink());
    // Checked with ASSERT because the lines below read value(), which needs a successful result.
    ASSERT_FALSE(prepared.error());
    EXPECT_EQ(log.lines, c.events);
    EXPECT_EQ(indexed_names(prepared.value().run_list), c.run_list);
    EXPECT_TRUE(prepared.value().benchmark_list.empty());
  }
}

TEST(PrepareRun, FirstEventErrorStopsThePreparation) {
  // Event 0 is the filtered-out count and event 1 the start of the run, so both places where the
  // sink can fail are covered.
  for (std::size_t fail_at : {0u, 1u}) {
    SCOPED_TRACE(fail_at);
    EventLog log;
    log.fail_at = fail_at;
    IoResult<PreparedRun> prepared = prepare_run(RunOptions{}, app_cases(), log.sink());
    EXPECT_EQ(prepared.error(), std::errc::io_error);
    // A failure at event 0 leaves one line, which shows that run_begins was not sent after it.
    EXPECT_EQ(log.lines.size(), fail_at + 1);
    EXPECT_FALSE(prepared.has_value());
  }
}

// Returns its mode as the failure text, which lets a test see how the benchmark was called.
TestEntryResult bench_body(Bencher& b) {
  return TestEntryResult::failure(b.mode() == Bencher::Mode::single ? "single" : "measure");
}

std::vector<TestCase> bench_and_test() {
  TestCase bench = make_test("bench::speed");
  bench.testfn = TestFunction::static_benchmark(&bench_body);
  TestCase test = make_test("tests::plain");
  // Padding is set here on purpose, so that the tests below can see the preparation take it away.
  test.desc.padding = NamePadding::pad_on_right;  // tests are never padded
  return {std::move(bench), std::move(test)};
}

TEST(PrepareRun, UnmeasuredBenchmarksRunOnceAsTests) {
  EventLog log;
  IoResult<PreparedRun> prepared = prepare_run(RunOptions{}, bench_and_test(), log.sink());
  ASSERT_FALSE(prepared.error());
  EXPECT_EQ(log.lines, (std::vector<std::string>{"filtered_out 0", "run_begins 2 seed=none"}));
  const auto& run = prepared.value().run_list;
  ASSERT_EQ(indexed_names(run), (std::vector<std::pair<RunIndex, std::string>>{
                                    {0, "bench::speed"}, {1, "tests::plain"}}));
  EXPECT_TRUE(prepared.value().benchmark_list.empty());
  // The benchmark now runs as an ordinary test, so it loses its padding like the plain test.
  for (const IndexedCase& c : run) EXPECT_EQ(c.test.desc.padding, NamePadding::none);
  const TestFunction& converted = run[0].test.testfn;
  // The static benchmark has been wrapped in a callable test. Calling it runs bench_body in single
  // mode, which comes back as the error text "single".
  ASSERT_EQ(converted.kind, TestFunction::Kind::dynamic_test);
  ASSERT_TRUE(converted.dynamic_test_fn);
  EXPECT_EQ(converted.dynamic_test_fn().error(), "single");
}

TEST(PrepareRun, MeasuredBenchmarksGoToTheirOwnListPadded) {
  RunOptions options;
  options.run_benchmarks = true;
  options.shuffle_seed = 0;
  EventLog log;
  IoResult<PreparedRun> prepared = prepare_run(options, bench_and_test(), log.sink());
  ASSERT_FALSE(prepared.error());
  // Both count as selected.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"filtered_out 0", "run_begins 2 seed=0"}));
  ASSERT_EQ(prepared.value().benchmark_list.size(), 1u);
  const IndexedCase& bench = prepared.value().benchmark_list[0];
  // The indices 0 and 1 are shared between the two lists, so a test keeps a number of its own
  // across the whole run. The seed is reported in the event, but a run list of one entry has no
  // order to change.
  EXPECT_EQ(bench.index, 0u);
  EXPECT_EQ(bench.test.desc.padding, NamePadding::pad_on_right);
  EXPECT_EQ(bench.test.testfn.kind, TestFunction::Kind::static_benchmark);
  ASSERT_EQ(prepared.value().run_list.size(), 1u);
  EXPECT_EQ(prepared.value().run_list[0].index, 1u);
  EXPECT_EQ(prepared.value().run_list[0].test.desc.padding, NamePadding::none);
}

TEST(ShuffleSeed, GivenSeedThenClockThenNone) {
  using namespace std::chrono;
  // A fixed time of 123456789 ns after the epoch stands in for the wall clock, so the drawn seed
  // can be compared exactly.
  const system_clock::time_point clock{
      duration_cast<system_clock::duration>(nanoseconds(123456789))};
  struct Case {
    bool shuffle;
    std::optional<std::uint64_t> given;
    std::optional<std::uint64_t> seed;
  };
  // A given seed wins over the clock and needs no shuffle flag. Zero counts as a given seed, so
  // the last row must yield 0 and not the clock value.
  const Case cases[] = {
      {false, std::nullopt, std::nullopt},
      {true, std::nullopt, 123456789},
      {false, 7, 7},  // a given seed shuffles on its own
      {true, 0, 0},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.shuffle = c.shuffle;
    options.shuffle_seed = c.given;
    EXPECT_EQ(determine_shuffle_seed(options, clock), c.seed);
  }
}

TEST(ShuffleSeed, DrawnFromTheWallClockInNanoseconds) {
  using namespace std::chrono;
  RunOptions options;
  options.shuffle = true;
  const auto ns = [] {
    return static_cast<std::uint64_t>(
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
  };
  // The seed is drawn between two readings of the same clock, so it must lie between them. The
  // bounds are inclusive because neighbouring readings can be equal.
  const std::uint64_t before = ns();
  const std::optional<std::uint64_t> seed = determine_shuffle_seed(options);
  const std::uint64_t after = ns();
  ASSERT_TRUE(seed);
  EXPECT_GE(*seed, before);
  EXPECT_LE(*seed, after);
}

TEST(ShuffleSeed, ClockBefore1970IsFatal) {
  RunOptions options;
  options.shuffle = true;
  // One second before the epoch gives a negative count, which has no meaning as an unsigned seed.
  const std::chrono::system_clock::time_point before_1970{std::chrono::seconds(-1)};
#if defined(TESTRUN_FAILURE_ABORTS)
  // In a build where failures abort, the call runs in a child process and its error output is
  // matched. Otherwise the failure arrives as an exception, handled in the other branch.
  EXPECT_DEATH(determine_shuffle_seed(options, before_1970), "Failed to get system time: ");
#else
  try {
    determine_shuffle_seed(options, before_1970);
    // Reached only if the call returned normally; without it a missing failure would pass
    // unnoticed.
    ADD_FAILURE() << "no failure raised";
  } catch (const Failure& failure) {
    // rfind with position 0 tests for a prefix, so the detail after the colon is left open.
    EXPECT_EQ(failure.message().rfind("Failed to get system time: ", 0), 0u) << failure.message();
  }
#endif
}

}  // namespace
}  // namespace testrun
