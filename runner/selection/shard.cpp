/*
 * Divides a list of tests among shards and puts a list into start order, working on positions and
 * optional recorded times rather than on the tests. Both jobs share one longest-first sort of the
 * recorded entries. To cut out a shard, the names are looked up as times, the times decide the
 * positions, and the cases at those positions are moved out.
 */
#include "runner/selection/shard.hpp"

#include <algorithm>
#include <utility>

namespace testrun {
namespace {

// The recorded positions, longest first, ties by position.
std::vector<std::size_t> recorded_longest_first(RecordedTimes times) {
  std::vector<std::size_t> recorded;
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (times[i]) recorded.push_back(i);
  }
  std::stable_sort(recorded.begin(), recorded.end(),
                   [&](std::size_t a, std::size_t b) { return *times[a] > *times[b]; });
  return recorded;
}

}  // namespace

std::vector<std::size_t> shard_positions(const ShardSpec& shard, RecordedTimes times) {
  std::vector<std::chrono::nanoseconds> load(shard.count);
  std::vector<std::size_t> kept;
  for (const std::size_t i : recorded_longest_first(times)) {
    // With two shards and times 5, 3, 3, 1 the loads go 5/0, 5/3, 5/6, 6/6, so shard 0 keeps the
    // first and last.
    const auto least = std::min_element(load.begin(), load.end());
    *least += *times[i];
    if (static_cast<std::size_t>(least - load.begin()) == shard.index) kept.push_back(i);
  }
  std::size_t unrecorded = 0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    // The counter moves only on unrecorded entries, as && stops early for the others.
    if (!times[i] && unrecorded++ % shard.count == shard.index) kept.push_back(i);
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

std::vector<std::size_t> longest_first(RecordedTimes times) {
  std::vector<std::size_t> order;
  order.reserve(times.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (!times[i]) order.push_back(i);
  }
  const std::vector<std::size_t> recorded = recorded_longest_first(times);
  order.insert(order.end(), recorded.begin(), recorded.end());
  return order;
}

std::vector<std::optional<std::chrono::nanoseconds>> recorded_times(
    std::span<const TestCase> cases, const Durations& recorded) {
  std::vector<std::optional<std::chrono::nanoseconds>> times;
  times.reserve(cases.size());
  for (const TestCase& c : cases) times.push_back(recorded.of(c.desc.name));
  return times;
}

std::vector<TestCase> keep_shard(const ShardSpec& shard, std::vector<TestCase> selected,
                                 const Durations& recorded) {
  std::vector<TestCase> kept;
  // Looked up before the loop below moves cases out of the list, since the lookup needs their
  // names.
  const auto times = recorded_times(selected, recorded);
  for (const std::size_t i : shard_positions(shard, times)) kept.push_back(std::move(selected[i]));
  return kept;
}

}  // namespace testrun
