#pragma once

#include <cstddef>

namespace testrun {

// The text of a failure message or rendered value while it is put together. The public headers
// build their texts here, so that a test file need not include <string>.
class TextBuilder {
 public:
  TextBuilder() noexcept = default;
  explicit TextBuilder(const char* text) { append(text); }
  TextBuilder(const char* data, std::size_t size) { append(data, size); }
  TextBuilder(const TextBuilder& other);
  TextBuilder(TextBuilder&& other) noexcept
      : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  TextBuilder& operator=(const TextBuilder& other);
  TextBuilder& operator=(TextBuilder&& other) noexcept;
  ~TextBuilder();

  TextBuilder& append(const char* data, std::size_t size);
  TextBuilder& append(const char* text);  // up to its terminating zero; nothing for null
  TextBuilder& append(char c) { return append(&c, 1); }
  TextBuilder& append(const TextBuilder& text) { return append(text.data_, text.size_); }
  // Any text with data() and size(), std::string and std::string_view among them.
  template <class Text>
  auto append(const Text& text) -> decltype(append(text.data(), text.size())) {
    return append(text.data(), text.size());
  }

  const char* data() const noexcept { return data_ != nullptr ? data_ : ""; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  void clear() noexcept { size_ = 0; }

  friend bool operator==(const TextBuilder& a, const TextBuilder& b) noexcept {
    if (a.size_ != b.size_) return false;
    for (std::size_t i = 0; i < a.size_; ++i) {
      if (a.data_[i] != b.data_[i]) return false;
    }
    return true;
  }

  // The text as a string type of the caller's (std::string), built from data() and size().
  template <class String>
  String to() const {
    return String(data(), size());
  }

 private:
  char* data_ = nullptr;  // not zero-terminated
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace testrun
