#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "runner/capture/output_bytes.hpp"

namespace testrun {

// The output one test produced while it ran. Its worker appends without a lock as long as no
// other thread can reach the buffer; once the test starts a thread through start_thread (which
// shares ownership), share() makes every access take the lock. The notice writer and the copy
// step run on a thread that owns the buffer or shares it, and follow the same rule.
class CaptureBuffer : public std::enable_shared_from_this<CaptureBuffer> {
 public:
  CaptureBuffer() = default;
  // Starts empty, in the room of `spare`.
  explicit CaptureBuffer(OutputBytes spare) noexcept : bytes_(std::move(spare)) { bytes_.clear(); }
  CaptureBuffer(const CaptureBuffer&) = delete;
  CaptureBuffer& operator=(const CaptureBuffer&) = delete;

  // False once the buffer is closed, or when it cannot grow: the bytes were not taken.
  bool append(std::string_view bytes) noexcept {
    if (shared_.load(std::memory_order_relaxed)) return append_locked(bytes);
    return !closed_ && bytes_.append(bytes);
  }
  // Called on a thread whose capture this is, before it lets another thread write here.
  void share() noexcept;
  // Hands over everything captured so far and leaves the buffer empty.
  OutputBytes take();
  // The same, and refuses every later append (the test's result has gone).
  OutputBytes close();

  // Holds the lock for a series of appends that must stay together.
  class Writer {
   public:
    explicit Writer(CaptureBuffer& buffer) : lock_(buffer.mutex_), buffer_(buffer) {}
    bool append(std::string_view bytes) noexcept {
      return !buffer_.closed_ && buffer_.bytes_.append(bytes);
    }

   private:
    std::lock_guard<std::mutex> lock_;
    CaptureBuffer& buffer_;
  };

  // For a thread that is about to die of a signal: the bytes as they stand, without the lock
  // (the dying thread may hold it).
  std::string_view bytes_for_crash() const noexcept { return bytes_.view(); }

 private:
  bool append_locked(std::string_view bytes) noexcept;

  std::mutex mutex_;
  std::atomic<bool> shared_{false};  // set once, by a thread that writes here
  bool closed_ = false;
  OutputBytes bytes_;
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
// thread's capture or, when there is none, writes to descriptor 1 (cout) or 2 (cerr, clog):
// a line at a time on a thread with a ConsoleLine, as it comes on any other. Installed once
// per process; later calls do nothing. A test that calls std::ios::sync_with_stdio(false)
// keeps these buffers.
void install_output_capture();

// Gives std::cout, std::cerr and std::clog back the buffers above where a test left others (a
// redirect it never undid, whose buffer may have died with it). For the end of every test, on
// its thread; does nothing before install_output_capture.
void restore_output_capture() noexcept;

}  // namespace testrun
