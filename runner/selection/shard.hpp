#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "runner/options/engine_protocol.hpp"
#include "runner/selection/durations.hpp"
#include "testrun/register.hpp"

namespace testrun {

// A recorded time of each entry of a list, by position; nothing where there is no record.
using RecordedTimes = std::span<const std::optional<std::chrono::nanoseconds>>;

// The positions, ascending, of the entries of `shard`. The recorded entries go longest first
// (ties by position) to the shard with the least recorded time so far (ties by shard index);
// the others go round robin in list order, as when nothing is recorded at all. Depends on the
// list and its records alone, so the shards of one list are disjoint, cover it together and
// agree on every machine.
std::vector<std::size_t> shard_positions(const ShardSpec& shard, RecordedTimes times);

// The start order of a list's entries, as positions: the unrecorded first, in list order (any
// of them may be the longest), then the recorded, longest first, ties by position.
std::vector<std::size_t> longest_first(RecordedTimes times);

// The recorded time of each case, by name.
std::vector<std::optional<std::chrono::nanoseconds>> recorded_times(
    std::span<const TestCase> cases, const Durations& recorded);

// The cases of one shard of the selection, in selection order, balanced by `recorded`.
std::vector<TestCase> keep_shard(const ShardSpec& shard, std::vector<TestCase> selected,
                                 const Durations& recorded = {});

}  // namespace testrun
