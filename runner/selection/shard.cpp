/*
 * Keeps every count-th case from the shard's index on: of 7 cases, index 1 of 3 keeps positions 1
 * and 4.
 */
#include "runner/selection/shard.hpp"

#include <utility>

namespace testrun {

std::vector<TestCase> keep_shard(const ShardSpec& shard, std::vector<TestCase> selected) {
  std::vector<TestCase> kept;
  kept.reserve(selected.size() / shard.count + 1);
  for (std::size_t i = shard.index; i < selected.size(); i += shard.count) {
    kept.push_back(std::move(selected[i]));
  }
  return kept;
}

}  // namespace testrun
