#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace testrun {

// The bytes a test wrote, in one block that grows in place where it can (large blocks are
// remapped, not copied), and that is handed over whole: no copy on growth and no join at the
// end, however much a test prints.
class OutputBytes {
 public:
  OutputBytes() = default;
  OutputBytes(std::string_view bytes);  // NOLINT(google-explicit-constructor): text stands in
  OutputBytes(const char* bytes) : OutputBytes(std::string_view(bytes)) {}  // NOLINT
  OutputBytes(const std::string& bytes) : OutputBytes(std::string_view(bytes)) {}  // NOLINT
  OutputBytes(const OutputBytes& other) : OutputBytes(other.view()) {}
  OutputBytes& operator=(const OutputBytes& other);
  OutputBytes(OutputBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        ready_(std::exchange(other.ready_, 0)) {}
  OutputBytes& operator=(OutputBytes&& other) noexcept {
    OutputBytes(std::move(other)).swap(*this);
    return *this;
  }
  ~OutputBytes() { release(data_, capacity_); }

  // False, and nothing appended, when the block cannot grow.
  bool append(std::string_view bytes) noexcept {
    if (bytes.size() > ready_ - size_ && !make_room(bytes.size())) return false;
    if (!bytes.empty()) std::char_traits<char>::copy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
  }

  // Empties the block and keeps its room, and the pages already written.
  void clear() noexcept { size_ = 0; }

  std::string_view view() const noexcept { return {data_, size_}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: read as text
  operator std::string() const { return std::string(view()); }     // NOLINT
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }

  friend bool operator==(const OutputBytes& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  void swap(OutputBytes& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(ready_, other.ready_);
  }
  bool make_room(std::size_t more) noexcept;
  bool grow(std::size_t more) noexcept;
  static void release(char* block, std::size_t capacity) noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  // Appends below this need no step first: within a small block, its capacity; within a large
  // one, the end of the pages made ready ahead of the writes.
  std::size_t ready_ = 0;
};

}  // namespace testrun
