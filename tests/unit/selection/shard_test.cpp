/*
 * Checks how tests are divided among shards and in which order they start, given the times
 * recorded for them. The rules are first tried on bare lists of times, where a test is just a
 * position, through shard_positions and longest_first. select_tests and prepare_run are then
 * checked on named cases, whose times are looked up by name in a Durations. Each shard computes
 * its part alone, so the parts fit together only if every shard sees the same times and count.
 */
#include "runner/selection/shard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "runner/selection/selection.hpp"
#include "support/doubles.hpp"

namespace testrun {
namespace {

using std::chrono::nanoseconds;
using test_support::make_test;
using test_support::names_of;

using Times = std::vector<std::optional<nanoseconds>>;
using Positions = std::vector<std::size_t>;
// Stands for a test without a record, which is not the same as a recorded time of zero.
constexpr std::nullopt_t none = std::nullopt;

// An empty entry stays empty, while 0 becomes a recorded time of 0 ns.
Times times(std::initializer_list<std::optional<long long>> ns) {
  Times out;
  for (const auto& t : ns) out.push_back(t ? std::optional<nanoseconds>(*t) : std::nullopt);
  return out;
}

// Every shard's positions, as each shard computes them on its own.
std::vector<Positions> all_shards(const Times& recorded, std::size_t count) {
  std::vector<Positions> shards;
  for (std::size_t index = 0; index < count; ++index) {
    shards.push_back(shard_positions(ShardSpec{index, count}, recorded));
  }
  return shards;
}

TEST(ShardPositions, LongestFirstIntoTheLeastLoadedShardTheRestByCount) {
  struct Case {
    const char* what;
    Times recorded;
    std::vector<Positions> shards;
  };
  // With three shards, 8, 7 and 6 open shards 0, 1 and 2. Then 5 joins the 6, 4 the 7 and 3 the 8,
  // so each load is 11, and the last 2 goes to shard 0 as the lowest of the tied. Unrecorded tests
  // are dealt out in turn from shard 0, whatever the loads. Positions within a shard are listed in
  // ascending order.
  const Case cases[] = {
      {"nothing recorded: every count-th", times({none, none, none, none, none}), {{0, 2, 4}, {1, 3}}},
      {"one long test has a shard to itself", times({10, 1, 1, 1, 1, 6}), {{0}, {1, 2, 3, 4, 5}}},
      {"equal times alternate, ties by position and shard", times({5, 5, 5, 5}), {{0, 2}, {1, 3}}},
      {"recorded by time, unrecorded round robin", times({none, 9, none, 3, 3, none}),
       {{0, 1, 5}, {2, 3, 4}}},
      {"zero is a time", times({0, 0, 7}), {{2}, {0, 1}}},
      {"more shards than tests", times({4, none}), {{0, 1}, {}, {}}},
      {"three shards", times({8, 7, 6, 5, 4, 3, 2}), {{0, 5, 6}, {1, 4}, {2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Positions> shards = all_shards(c.recorded, c.shards.size());
    EXPECT_EQ(shards, c.shards);
    // Disjoint and complete, whatever the table says.
    std::vector<int> taken(c.recorded.size());
    // A position in two shards would count 2 and one in no shard 0, so the counts must all be 1.
    for (const Positions& shard : shards) {
      for (const std::size_t i : shard) ++taken[i];
    }
    EXPECT_EQ(taken, std::vector<int>(c.recorded.size(), 1));
  }
}

TEST(LongestFirst, UnrecordedInListOrderThenLongestFirst) {
  // Positions 0 and 3 have no record and come first, then the two 3s at 2 and 4 in list order,
  // then the 1.
  EXPECT_EQ(longest_first(times({none, 1, 3, none, 3})), (Positions{0, 3, 2, 4, 1}));
  EXPECT_EQ(longest_first(times({1, 2, 3})), (Positions{2, 1, 0}));
  EXPECT_EQ(longest_first(times({})), Positions{});
}

std::vector<TestCase> cases_named(std::initializer_list<const char*> names) {
  std::vector<TestCase> cases;
  for (const char* name : names) cases.push_back(make_test(name));
  return cases;
}

Durations recorded_as(std::initializer_list<std::pair<const char*, long long>> records) {
  Durations durations;
  for (const auto& [name, ns] : records) durations.record(name, nanoseconds(ns));
  return durations;
}

// The shard and the start order follow the records by name; a record of a test not selected
// changes nothing.
TEST(SelectTests, AShardAndItsStartOrderFollowTheRecords) {
  // b (50) goes to shard 0, then d (40), c (2) and a (1) to shard 1, whose load reaches only 43.
  // The unrecorded e is dealt to shard 0. Counting "gone" would have upset these loads.
  const Durations recorded = recorded_as({{"a", 1}, {"b", 50}, {"c", 2}, {"d", 40}, {"gone", 900}});
  RunOptions options;
  options.engine.shard = ShardSpec{0, 2};
  // The selection keeps list order; the start order is applied later, by prepare_run.
  EXPECT_EQ(names_of(select_tests(options, cases_named({"a", "b", "c", "d", "e"}), recorded)),
            (std::vector<std::string>{"b", "e"}));
  options.engine.shard = ShardSpec{1, 2};
  EXPECT_EQ(names_of(select_tests(options, cases_named({"a", "b", "c", "d", "e"}), recorded)),
            (std::vector<std::string>{"a", "c", "d"}));

  // Returns an empty error code, which means success, so preparing goes on and the events are
  // dropped.
  const EventSink ignore = [](RunEvent&&) { return std::error_code(); };
  const auto started = [&](const RunOptions& run) {
    IoResult<PreparedRun> prepared = prepare_run(run, cases_named({"a", "b", "c", "d", "e"}), ignore, recorded);
    std::vector<std::string> names;
    // The index is joined to the name to show that it follows the list and not the start order:
    // "4e" starts first but keeps index 4. Within a shard the count begins anew, so e is 1 there.
    for (const IndexedCase& c : prepared.value().run_list) names.push_back(std::to_string(c.index) + c.test.desc.name);
    return names;
  };
  EXPECT_EQ(started(RunOptions{}), (std::vector<std::string>{"4e", "1b", "3d", "2c", "0a"}));
  options.engine.shard = ShardSpec{0, 2};
  EXPECT_EQ(started(options), (std::vector<std::string>{"1e", "0b"}));
  // A seed gives the order it gives without the records.
  RunOptions shuffled;
  shuffled.shuffle_seed = 7;
  // Called without records to get the order to compare with; the fixed seed makes the two shuffles
  // comparable.
  IoResult<PreparedRun> plain = prepare_run(shuffled, cases_named({"a", "b", "c", "d", "e"}), ignore);
  std::vector<std::string> expected;
  for (const IndexedCase& c : plain.value().run_list) expected.push_back(std::to_string(c.index) + c.test.desc.name);
  EXPECT_EQ(started(shuffled), expected);
}

}  // namespace
}  // namespace testrun
