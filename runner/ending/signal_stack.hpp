#pragma once

#include <signal.h>

#include <cstddef>
#include <memory>

namespace testrun {

// For a signal on an exhausted stack. Installed per thread; the previous one comes back at
// the end of the scope.
class AltSignalStack {
 public:
  AltSignalStack();
  ~AltSignalStack();
  AltSignalStack(const AltSignalStack&) = delete;
  AltSignalStack& operator=(const AltSignalStack&) = delete;

 private:
  std::unique_ptr<char[]> memory_;
  stack_t previous_{};
  bool installed_ = false;
};

// The size a signal stack gets.
std::size_t signal_stack_size() noexcept;

// Makes `memory` the calling thread's signal stack until the thread ends; the memory must
// stay mapped that long.
void install_thread_signal_stack(void* memory, std::size_t size) noexcept;
// Leaves the calling thread without a signal stack. For the end of a thread whose signal stack
// is to be used again: the sanitizers unmap the one installed when a thread ends.
void remove_thread_signal_stack() noexcept;

}  // namespace testrun
