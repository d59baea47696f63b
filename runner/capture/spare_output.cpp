#include "runner/capture/spare_output.hpp"

#include <utility>

namespace testrun {

void SpareOutput::give(OutputBytes&& bytes) noexcept {
  // Freed outside the lock when not kept: unmapping a large block takes a while.
  OutputBytes block = std::move(bytes);
  const std::size_t capacity = block.capacity();
  if (capacity == 0 || capacity > largest_kept) return;
  block.clear();
  const std::lock_guard<std::mutex> lock(mutex_);
  if (kept_ + capacity > most_kept) return;
  try {
    blocks_.push_back(std::move(block));
  } catch (...) {
    return;
  }
  kept_ += capacity;
}

OutputBytes SpareOutput::take() noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (blocks_.empty()) return {};
  OutputBytes block = std::move(blocks_.back());
  blocks_.pop_back();
  kept_ -= block.capacity();
  return block;
}

OutputBytes SpareOutput::fitted(OutputBytes&& bytes) {
  // Below this the block is not mapped: nothing to gain.
  constexpr std::size_t worth_fitting = 64 * 1024;
  if (bytes.capacity() < worth_fitting || bytes.capacity() / 4 <= bytes.size()) {
    return std::move(bytes);
  }
  OutputBytes fit(bytes.view());
  give(std::move(bytes));
  return fit;
}

}  // namespace testrun
