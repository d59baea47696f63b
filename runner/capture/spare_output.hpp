#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "runner/capture/output_bytes.hpp"

namespace testrun {

// Blocks of captured output that nobody will read again, kept for the next tests of the run:
// a test that prints into pages another test wrote before does not fault them in afresh.
// Bounded, so that one test's flood is not kept for the rest of the run. Any thread may give
// and take.
class SpareOutput {
 public:
  // A larger block goes back to the system; so does one that would take the kept total past
  // `most_kept`.
  static constexpr std::size_t largest_kept = 8 * 1024 * 1024;
  static constexpr std::size_t most_kept = 64 * 1024 * 1024;

  SpareOutput() = default;
  SpareOutput(const SpareOutput&) = delete;
  SpareOutput& operator=(const SpareOutput&) = delete;

  void give(OutputBytes&& bytes) noexcept;
  // An empty block, with the room of one given before when there is one.
  OutputBytes take() noexcept;
  // For bytes that are kept: in a block of about their size when theirs, perhaps reused from a
  // test that printed more, holds much more room; that block is given back.
  OutputBytes fitted(OutputBytes&& bytes);

 private:
  std::mutex mutex_;
  std::vector<OutputBytes> blocks_;
  std::size_t kept_ = 0;  // capacity of `blocks_`
};

}  // namespace testrun
