#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace testrun {

// The bytes a test wrote, in one block that grows in place where the allocator can (large
// blocks are remapped, not copied), and that is handed over whole: no copy on growth and no
// join at the end, however much a test prints.
class OutputBytes {
 public:
  OutputBytes() = default;
  OutputBytes(std::string_view bytes);  // NOLINT(google-explicit-constructor): text stands in
  OutputBytes(const char* bytes) : OutputBytes(std::string_view(bytes)) {}  // NOLINT
  OutputBytes(const std::string& bytes) : OutputBytes(std::string_view(bytes)) {}  // NOLINT
  OutputBytes(const OutputBytes& other) : OutputBytes(other.view()) {}
  OutputBytes& operator=(const OutputBytes& other);
  OutputBytes(OutputBytes&& other) noexcept = default;
  OutputBytes& operator=(OutputBytes&& other) noexcept = default;
  ~OutputBytes() = default;

  // False, and nothing appended, when the block cannot grow.
  bool append(std::string_view bytes) noexcept {
    if (bytes.size() > capacity_ - size_ && !grow(bytes.size())) return false;
    if (!bytes.empty()) std::char_traits<char>::copy(data_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
  }

  std::string_view view() const noexcept { return {data_.get(), size_}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: read as text
  operator std::string() const { return std::string(view()); }     // NOLINT
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  friend bool operator==(const OutputBytes& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  struct Free {
    void operator()(char* block) const noexcept;
  };
  bool grow(std::size_t more) noexcept;

  std::unique_ptr<char, Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace testrun
