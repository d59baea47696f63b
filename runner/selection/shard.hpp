#pragma once

#include <vector>

#include "runner/options/engine_protocol.hpp"
#include "testrun/register.hpp"

namespace testrun {

// The cases of one shard: every count-th case of the selection, starting at its index. By
// position alone, so shards are disjoint, cover the selection together and agree on every
// machine that registers the same tests.
std::vector<TestCase> keep_shard(const ShardSpec& shard, std::vector<TestCase> selected);

}  // namespace testrun
