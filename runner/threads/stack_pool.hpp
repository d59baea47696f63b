#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace testrun {

// One thread's stack and its signal stack, in one mapping with a guard page below each.
struct ThreadStack {
  void* base = nullptr;  // lowest usable byte of the stack
  std::size_t size = 0;
  void* signal_stack = nullptr;
  std::size_t signal_stack_size = 0;
};

// Stacks for the runner's threads, handed out again once the thread that used one has been
// joined. A thread on a stack it was given keeps its pages at its end; one on a stack of the C
// library's own gives the unused part back, and that costs a TLB flush on every core, at every
// test. Used by the runner's thread only.
class StackPool {
 public:
  // Both sizes are rounded up to whole pages.
  StackPool(std::size_t size, std::size_t signal_stack_size);
  ~StackPool();
  StackPool(const StackPool&) = delete;
  StackPool& operator=(const StackPool&) = delete;

  // A free stack, or a new one; nothing when the system has no memory for one.
  std::optional<ThreadStack> acquire() noexcept;
  // Only once no thread runs on `stack` any more. A stack never given back stays mapped.
  void release(ThreadStack stack) noexcept;

 private:
  void unmap(const ThreadStack& stack) const noexcept;
  std::size_t mapping_size() const noexcept;

  std::size_t size_;
  std::size_t signal_size_;
  std::size_t guard_;
  std::vector<ThreadStack> free_;
};

}  // namespace testrun
