#include "runner/capture/output_bytes.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace testrun {
namespace {

constexpr std::size_t first_block = 4096;
// From here on a block is mapped, and grows by remapping its pages rather than copying bytes.
constexpr std::size_t mapped_from = 64 * 1024;
// The first mapped block: only the pages written to cost memory, and a test's worth of
// chatter fits without a remap (a remap that moves the block stops every other thread's
// processor to flush its address cache).
constexpr std::size_t first_mapped = 1024 * 1024;

// From here on the pages ahead of the writes are made ready a stretch at a time: one system
// call for each stretch instead of a page fault for each page. Smaller blocks stay as they
// are, so that a test that prints little commits no memory it never writes.
constexpr std::size_t ready_ahead_from = 4 * 1024 * 1024;
constexpr std::size_t ready_stretch = 2 * 1024 * 1024;

bool is_mapped(std::size_t capacity) noexcept { return capacity >= mapped_from; }

#ifdef MADV_POPULATE_WRITE
// Where the system cannot (before Linux 5.14), the pages come as faults, as in a small block.
void make_pages_ready(char* from, std::size_t length) noexcept {
  (void)::madvise(from, length, MADV_POPULATE_WRITE);
}
#else
void make_pages_ready(char* /*from*/, std::size_t /*length*/) noexcept {}
#endif

char* map_block(std::size_t capacity) noexcept {
  void* const block = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : static_cast<char*>(block);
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
  if (is_mapped(capacity)) {
    ::munmap(block, capacity);
  } else {
    std::free(block);
  }
}

bool OutputBytes::make_room(std::size_t more) noexcept {
  if (more > capacity_ - size_ && !grow(more)) return false;
  if (capacity_ < ready_ahead_from) {
    ready_ = capacity_;
    return true;
  }
  // The pages are whole: the stretch starts at the page the writes have reached.
  constexpr std::size_t page = 4096;
  const std::size_t from = std::max(ready_, size_) / page * page;
  const std::size_t to = std::min(capacity_, std::max(size_ + more, from + ready_stretch));
  make_pages_ready(data_ + from, to - from);
  ready_ = to;
  return true;
}

// Doubling: through realloc while small, then in mapped blocks.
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
