#include "runner/capture/output_bytes.hpp"

#include <cstdlib>
#include <limits>
#include <new>

namespace testrun {
namespace {
constexpr std::size_t first_block = 4096;
}  // namespace

OutputBytes::OutputBytes(std::string_view bytes) {
  if (!append(bytes)) throw std::bad_alloc();
}

OutputBytes& OutputBytes::operator=(const OutputBytes& other) {
  if (this != &other) *this = OutputBytes(other);
  return *this;
}

void OutputBytes::Free::operator()(char* block) const noexcept { std::free(block); }

// Doubling, through realloc: the C library moves a large block by remapping its pages.
bool OutputBytes::grow(std::size_t more) noexcept {
  constexpr std::size_t most = std::numeric_limits<std::size_t>::max() / 2;
  if (more > most - size_) return false;
  std::size_t capacity = capacity_ == 0 ? first_block : capacity_;
  while (capacity - size_ < more) capacity *= 2;
  void* const grown = std::realloc(data_.get(), capacity);
  if (grown == nullptr) return false;
  (void)data_.release();
  data_.reset(static_cast<char*>(grown));
  capacity_ = capacity;
  return true;
}

}  // namespace testrun
