#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runner/processes/wire.hpp"

namespace testrun {

// Bytes in memory that the launcher's children never get: while a child lives it shares the
// launcher's pages, and a write of the launcher's there would copy the page, or split a huge
// page of it for good. The launcher's work between forks is done here and on its stack.
class PrivateBytes {
 public:
  PrivateBytes() = default;
  ~PrivateBytes() {
    if (memory_ != nullptr) ::munmap(memory_, capacity_);
  }
  PrivateBytes(const PrivateBytes&) = delete;
  PrivateBytes& operator=(const PrivateBytes&) = delete;

  void clear() noexcept { size_ = 0; }
  std::string_view view() const noexcept { return {memory_, size_}; }
  std::size_t size() const noexcept { return size_; }
  // Room for `count` more bytes at end(); false when there is no memory for it.
  bool reserve(std::size_t count) noexcept {
    if (capacity_ - size_ >= count) return true;
    std::size_t wanted = std::max<std::size_t>(capacity_ * 2, 64 * 1024);
    while (wanted - size_ < count) wanted *= 2;
    void* memory = memory_ == nullptr
                       ? ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                       : ::mremap(memory_, capacity_, wanted, MREMAP_MAYMOVE);
    if (memory == MAP_FAILED) return false;
    if (memory_ == nullptr) ::madvise(memory, wanted, MADV_DONTFORK);
    memory_ = static_cast<char*>(memory);
    capacity_ = wanted;
    return true;
  }
  char* end() noexcept { return memory_ + size_; }
  void grow(std::size_t count) noexcept { size_ += count; }
  bool append(std::string_view bytes) noexcept {
    if (!reserve(bytes.size())) return false;
    if (!bytes.empty()) std::memcpy(end(), bytes.data(), bytes.size());
    grow(bytes.size());
    return true;
  }
  bool append_u64(std::uint64_t value) noexcept {
    char bytes[wire::number_size];
    wire::store_u64(bytes, value);
    return append(std::string_view(bytes, sizeof bytes));
  }
  // Overwrites the number at `at`, written by append_u64.
  void set_u64(std::size_t at, std::uint64_t value) noexcept {
    wire::store_u64(memory_ + at, value);
  }
  // Appends exactly `count` bytes read from `fd`; false at its end or on an error.
  bool append_read(int fd, std::size_t count) noexcept {
    if (!reserve(count)) return false;
    if (!wire::read_exact(fd, end(), count)) return false;
    grow(count);
    return true;
  }

 private:
  char* memory_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace testrun
