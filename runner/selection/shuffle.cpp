/*
 * Picks the shuffle seed and reorders the run list from it, reproducibly. shuffle_run_list()
 * hashes the names once, then chains siphash13() over its own last output and that hash, so the
 * order depends on the seed, the names and their incoming order alone.
 */
#include <string>
#include <utility>

#include "runner/notice/failure.hpp"
#include "runner/selection/selection.hpp"

namespace testrun {

namespace {

// Least significant byte first on any host, so hashes agree across machines.
void append_le(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

std::optional<std::uint64_t> determine_shuffle_seed(const RunOptions& options) {
  // A given seed counts even without the shuffle option; the clock is read only when one must be
  // drawn.
  if (options.shuffle_seed || !options.shuffle) return options.shuffle_seed;
  return determine_shuffle_seed(options, std::chrono::system_clock::now());
}

std::optional<std::uint64_t> determine_shuffle_seed(const RunOptions& options,
                                                    std::chrono::system_clock::time_point now) {
  if (options.shuffle_seed) return options.shuffle_seed;
  if (!options.shuffle) return std::nullopt;
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  if (since_epoch < 0) {
    // Negated as unsigned, because negating the lowest signed value would overflow.
    const std::uint64_t behind = 0 - static_cast<std::uint64_t>(since_epoch);
    raise_failure("Failed to get system time: the clock reads " + std::to_string(behind) +
                  "ns before 1970-01-01 00:00:00 UTC");
  }
  return static_cast<std::uint64_t>(since_epoch);
}

// Each name is framed as the hashed form of a run-list name: tag 2, the bytes, 0xFF, then 0.
std::uint64_t names_hash(const std::vector<IndexedCase>& run_list) {
  std::string bytes;
  append_le(bytes, run_list.size());
  for (const IndexedCase& entry : run_list) {
    append_le(bytes, 2);
    bytes += entry.test.desc.name;
    bytes.push_back(static_cast<char>(0xff));
    append_le(bytes, 0);
  }
  return siphash13(bytes);
}

void shuffle_run_list(std::uint64_t seed, std::vector<IndexedCase>& run_list) {
  const std::uint64_t names = names_hash(run_list);
  std::uint64_t state = seed;
  const std::size_t n = run_list.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::string block;
    append_le(block, state);
    append_le(block, names);
    state = siphash13(block);
    // Picks from the unplaced tail only: with n 5 and i 2, state % 3 gives j from 2 to 4. n - i is
    // at least 1, so the modulo is defined.
    const std::size_t j = i + static_cast<std::size_t>(state % (n - i));
    if (j != i) std::swap(run_list[i], run_list[j]);
  }
}

}  // namespace testrun
