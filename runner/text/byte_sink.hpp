#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace testrun {

// Where escaped or composed bytes go. Nothing is reported back, so a sink can serve a crash
// path, which has nobody to report to; the sinks such a path uses never throw.
class ByteSink {
 public:
  virtual void write(std::string_view bytes) = 0;

 protected:
  ~ByteSink() = default;
};

// Collects small writes in memory the caller owns and hands them to `next` in blocks, when the
// buffer fills and at flush(), which the caller must call last. Allocates nothing.
class BufferedSink final : public ByteSink {
 public:
  BufferedSink(std::span<char> buffer, ByteSink& next) noexcept : buffer_(buffer), next_(next) {}
  BufferedSink(const BufferedSink&) = delete;
  BufferedSink& operator=(const BufferedSink&) = delete;

  void write(std::string_view bytes) override {
    if (bytes.empty()) return;
    if (bytes.size() > buffer_.size() - used_) {
      flush();
      if (bytes.size() >= buffer_.size()) {
        next_.write(bytes);
        return;
      }
    }
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  void flush() {
    if (used_ == 0) return;
    next_.write(std::string_view(buffer_.data(), used_));
    used_ = 0;
  }

 private:
  std::span<char> buffer_;
  ByteSink& next_;
  std::size_t used_ = 0;
};

// Appends to a string, for callers that may allocate (and may see std::bad_alloc).
class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& out) noexcept : out_(out) {}
  void write(std::string_view bytes) override { out_.append(bytes); }

 private:
  std::string& out_;
};

}  // namespace testrun
