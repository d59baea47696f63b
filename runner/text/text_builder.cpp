/*
 * Holds text in one growing heap buffer: append enlarges it by doubling, copies the bytes in and
 * counts them, and copying goes through append too.
 */
#include "testrun/text.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace testrun {

TextBuilder::TextBuilder(const TextBuilder& other) { append(other.data_, other.size_); }

TextBuilder& TextBuilder::operator=(const TextBuilder& other) {
  if (this != &other) {
    clear();
    append(other.data_, other.size_);
  }
  return *this;
}

TextBuilder& TextBuilder::operator=(TextBuilder&& other) noexcept {
  // `other` leaves with the old buffer, and its destructor frees it.
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  return *this;
}

TextBuilder::~TextBuilder() { std::free(data_); }

TextBuilder& TextBuilder::append(const char* data, std::size_t size) {
  if (size == 0) return *this;
  if (size > capacity_ - size_) {
    // With 30 bytes held in 32, appending 40 doubles past 64 (34 free) to 128.
    std::size_t capacity = capacity_ < 32 ? 32 : capacity_;
    while (capacity - size_ < size) capacity *= 2;
    void* const grown = std::realloc(data_, capacity);
    // A failed realloc keeps the old block, so the members still describe it here.
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
  }
  std::memcpy(data_ + size_, data, size);
  size_ += size;
  return *this;
}

TextBuilder& TextBuilder::append(const char* text) {
  return text == nullptr ? *this : append(text, std::strlen(text));
}

}  // namespace testrun
