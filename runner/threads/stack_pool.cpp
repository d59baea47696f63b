/*
 * Maps thread stacks with mmap and keeps released ones in a list for the next acquire(). All
 * stacks of a pool have the same sizes, so any free one fits and unmap() can work out the whole
 * mapping from the signal stack's address.
 */
#include "runner/threads/stack_pool.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <limits>

namespace testrun {
namespace {

std::size_t page_size() {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// With pages of 4096 bytes, 5000 becomes 8192, while 4096 stays as it is.
std::size_t whole_pages(std::size_t bytes) {
  const std::size_t page = page_size();
  return (bytes + page - 1) / page * page;
}

}  // namespace

// Lowest first: guard, signal stack, guard, stack.
StackPool::StackPool(std::size_t size, std::size_t signal_stack_size)
    : size_(whole_pages(size)), signal_size_(whole_pages(signal_stack_size)), guard_(page_size()) {}

StackPool::~StackPool() {
  for (const ThreadStack& stack : free_) unmap(stack);
}

void StackPool::unmap(const ThreadStack& stack) const noexcept {
  ::munmap(static_cast<char*>(stack.signal_stack) - guard_, mapping_size());
}

std::size_t StackPool::mapping_size() const noexcept { return guard_ + signal_size_ + guard_ + size_; }

std::optional<ThreadStack> StackPool::acquire() noexcept {
  if (!free_.empty()) {
    const ThreadStack stack = free_.back();
    free_.pop_back();
    return stack;
  }
  // Without this check a huge size would wrap around in mapping_size() and map far too little.
  if (size_ > std::numeric_limits<std::size_t>::max() - (guard_ + signal_size_ + guard_)) {
    return std::nullopt;
  }
  void* const mapping = ::mmap(nullptr, mapping_size(), PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return std::nullopt;
  // With 4096-byte pages and a signal stack of 8192, the signal stack starts at offset 4096, the
  // second guard at 12288 and the stack at 16384.
  char* const low = static_cast<char*>(mapping);
  char* const signal_stack = low + guard_;
  char* const base = signal_stack + signal_size_ + guard_;
  // Stacks grow down: an overflow meets a guard and ends in SIGSEGV, as on a stack of the C
  // library's.
  if (::mprotect(low, guard_, PROT_NONE) != 0 ||
      ::mprotect(signal_stack + signal_size_, guard_, PROT_NONE) != 0) {
    ::munmap(mapping, mapping_size());
    return std::nullopt;
  }
  return ThreadStack{base, size_, signal_stack, signal_size_};
}

// Growing the list can throw; the stack is then unmapped rather than lost.
void StackPool::release(ThreadStack stack) noexcept {
  try {
    free_.push_back(stack);
  } catch (...) {
    unmap(stack);
  }
}

}  // namespace testrun
