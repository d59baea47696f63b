#pragma once

#include <cstddef>
#include <string_view>

namespace testrun {

// Names longer than this stay mangled in crash backtraces. The demangler's stack grows with
// the name, by up to about 420 bytes a character (a long list of parameters of builtin types),
// and it runs on the signal stack of the crashing thread.
inline constexpr std::size_t longest_demangled_name = 384;

// The signal stack a crash report keeps for demangling one name of that length.
inline constexpr std::size_t demangle_stack_reserve = 192 * 1024;

// Demangles a C++ symbol name into `buffer` without allocating, so that a signal handler may
// call it, and gives the text to show: the demangled name, or `mangled` itself when it is no
// C++ name, is longer than longest_demangled_name, would not fit, or the runner was built
// without the demangler.
std::string_view demangle_without_allocating(const char* mangled, char* buffer,
                                             std::size_t capacity) noexcept;

}  // namespace testrun
