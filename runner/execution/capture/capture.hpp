#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace testrun {

// The output one test produced while it ran. Its worker appends, and so do threads the test
// started through start_thread (which share ownership); the notice writer and the copy step
// reach it too, so every access goes through the lock.
class CaptureBuffer : public std::enable_shared_from_this<CaptureBuffer> {
 public:
  CaptureBuffer() = default;
  CaptureBuffer(const CaptureBuffer&) = delete;
  CaptureBuffer& operator=(const CaptureBuffer&) = delete;

  // False once the buffer is closed: the bytes were not taken.
  bool append(std::string_view bytes);
  // Hands over everything captured so far and leaves the buffer empty.
  std::string take();
  // The same, and refuses every later append (the test's result has gone).
  std::string close();

  // Holds the lock for a series of appends that must stay together.
  class Writer {
   public:
    explicit Writer(CaptureBuffer& buffer) : lock_(buffer.mutex_), buffer_(buffer) {}
    void append(std::string_view bytes) {
      if (!buffer_.closed_) buffer_.bytes_.append(bytes);
    }

   private:
    std::lock_guard<std::mutex> lock_;
    CaptureBuffer& buffer_;
  };

  // For a thread that is about to die of a signal: the bytes as they stand, without the lock
  // (the dying thread may hold it, and nobody else writes this buffer).
  std::string_view bytes_for_crash() const noexcept { return bytes_; }

 private:
  std::mutex mutex_;
  std::string bytes_;
  bool closed_ = false;
};

// The calling thread's capture, or null when its output goes straight to the console.
CaptureBuffer* current_capture() noexcept;
// Makes `buffer` the calling thread's capture (null for none); returns the one it replaces.
CaptureBuffer* set_current_capture(CaptureBuffer* buffer) noexcept;

// Routes the calling thread's output into `buffer` for the scope's lifetime.
class ScopedCapture {
 public:
  explicit ScopedCapture(CaptureBuffer* buffer) : previous_(set_current_capture(buffer)) {}
  ~ScopedCapture() { set_current_capture(previous_); }
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

 private:
  CaptureBuffer* previous_;
};

// Gives std::cout, std::cerr and std::clog a stream buffer that appends to the calling
// thread's capture, or writes unbuffered to descriptor 1 (cout) or 2 (cerr, clog) when there
// is none. Installed once per process; later calls do nothing.
void install_output_capture();

}  // namespace testrun
