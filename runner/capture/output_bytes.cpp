#include "runner/capture/output_bytes.hpp"

#include <sys/mman.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace testrun {
namespace {

constexpr std::size_t first_block = 4096;
// From here on a block is mapped: it grows by remapping, and goes back to the spares.
constexpr std::size_t mapped_from = 64 * 1024;
// The first mapped block: only the pages written to cost memory, and a test's worth of
// chatter fits without a remap (a remap that moves the block stops every other thread's
// processor to flush its address cache).
constexpr std::size_t first_mapped = 1024 * 1024;

bool is_mapped(std::size_t capacity) noexcept { return capacity >= mapped_from; }

char* map_block(std::size_t capacity) noexcept {
  void* const block = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : static_cast<char*>(block);
}

struct Block {
  char* data = nullptr;
  std::size_t capacity = 0;
};

// Mapped blocks of finished tests, for the tests after them: a new thread per test would
// otherwise fault in a fresh block every time. Never waits for its lock, so a forked child
// (whose lock another thread may have held) maps and unmaps as if there were no spares.
class SpareBlocks {
 public:
  static constexpr std::size_t largest = 4 * 1024 * 1024;

  Block take(std::size_t at_least) noexcept {
    const std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return {};
    for (std::size_t i = 0; i < count_; ++i) {
      if (blocks_[i].capacity < at_least) continue;
      const Block taken = blocks_[i];
      blocks_[i] = blocks_[--count_];
      kept_ -= taken.capacity;
      return taken;
    }
    return {};
  }

  bool keep(Block block) noexcept {
    if (block.capacity > largest) return false;
    const std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || count_ == blocks_.size() || kept_ + block.capacity > most_kept) return false;
    blocks_[count_++] = block;
    kept_ += block.capacity;
    return true;
  }

 private:
  static constexpr std::size_t most_kept = 16 * 1024 * 1024;

  std::mutex mutex_;
  std::array<Block, 16> blocks_{};  // one for each test running at a time, on most machines
  std::size_t count_ = 0;
  std::size_t kept_ = 0;
};

// Null when even this could not be made. Never destroyed: output may be freed by static
// destructors until the very end.
SpareBlocks* spare_blocks() noexcept {
  static SpareBlocks* const spares = new (std::nothrow) SpareBlocks;
  return spares;
}

}  // namespace

OutputBytes::OutputBytes(std::string_view bytes) {
  if (!append(bytes)) throw std::bad_alloc();
}

OutputBytes& OutputBytes::operator=(const OutputBytes& other) {
  if (this != &other) *this = OutputBytes(other);
  return *this;
}

void OutputBytes::release(char* block, std::size_t capacity) noexcept {
  if (block == nullptr) return;
  if (!is_mapped(capacity)) {
    std::free(block);
    return;
  }
  SpareBlocks* const spares = spare_blocks();
  if (spares == nullptr || !spares->keep({block, capacity})) ::munmap(block, capacity);
}

// Doubling: through realloc while small, then by taking a spare block or remapping, which
// moves the pages rather than the bytes.
bool OutputBytes::grow(std::size_t more) noexcept {
  constexpr std::size_t most = std::numeric_limits<std::size_t>::max() / 2;
  if (more > most - size_) return false;
  std::size_t capacity = capacity_ == 0 ? first_block : capacity_;
  while (capacity - size_ < more) capacity *= 2;
  if (is_mapped(capacity) && capacity < first_mapped) capacity = first_mapped;
  if (!is_mapped(capacity)) {
    void* const grown = std::realloc(data_, capacity);
    if (grown == nullptr) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return true;
  }
  if (SpareBlocks* const spares = spare_blocks(); spares != nullptr && capacity <= SpareBlocks::largest) {
    if (const Block spare = spares->take(capacity); spare.data != nullptr) {
      if (size_ != 0) std::memcpy(spare.data, data_, size_);
      release(data_, capacity_);
      data_ = spare.data;
      capacity_ = spare.capacity;
      return true;
    }
  }
  char* grown = nullptr;
  if (is_mapped(capacity_)) {
    void* const moved = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return false;
    grown = static_cast<char*>(moved);
  } else {
    grown = map_block(capacity);
    if (grown == nullptr) return false;
    if (size_ != 0) std::memcpy(grown, data_, size_);
    std::free(data_);
  }
  data_ = grown;
  capacity_ = capacity;
  return true;
}

}  // namespace testrun
