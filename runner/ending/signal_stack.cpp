#include "runner/ending/signal_stack.hpp"

#include <signal.h>

#include <algorithm>
#include <cstddef>
#include <new>

#include "runner/notice/backtrace_demangle.hpp"

namespace testrun {

// A crash report takes 20 to 25 KiB besides demangling the names of its backtrace.
std::size_t signal_stack_size() noexcept {
  return std::max<std::size_t>(static_cast<std::size_t>(SIGSTKSZ), 64 * 1024 + demangle_stack_reserve);
}

void install_thread_signal_stack(void* memory, std::size_t size) noexcept {
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  stack.ss_flags = 0;
  ::sigaltstack(&stack, nullptr);
}

void remove_thread_signal_stack() noexcept {
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
}

AltSignalStack::AltSignalStack() : memory_(new (std::nothrow) char[signal_stack_size()]) {
  // Short of memory, the thread goes without: only a stack overflow then dies unreported.
  if (memory_ == nullptr) return;
  stack_t stack{};
  stack.ss_sp = memory_.get();
  stack.ss_size = signal_stack_size();
  stack.ss_flags = 0;
  installed_ = ::sigaltstack(&stack, &previous_) == 0;
}

AltSignalStack::~AltSignalStack() {
  if (!installed_) return;
  if ((previous_.ss_flags & SS_DISABLE) != 0) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  } else {
    ::sigaltstack(&previous_, nullptr);
  }
}

}  // namespace testrun
