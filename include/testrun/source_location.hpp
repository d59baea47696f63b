#pragma once

#include <cstdint>
#if !defined(__clang__)
#include <source_location>
#endif

namespace testrun {

// Where a check or a failure sits in the source. The compilers disagree on what column a call
// site has (GCC: the call's parenthesis or a macro's first letter; Clang: the start of the
// expression or a macro's closing parenthesis), so the macros that care compute their own.
struct SourceLocation {
  const char* file = "";
  std::uint32_t line = 0;
  std::uint32_t column = 0;

#if defined(__clang__)
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          std::uint32_t line = __builtin_LINE(),
                                          std::uint32_t column = __builtin_COLUMN()) noexcept {
    return {file, line, column};
  }
#else
  static constexpr SourceLocation current(
      std::source_location here = std::source_location::current()) noexcept {
    return {here.file_name(), here.line(), here.column()};
  }
#endif
};

namespace detail {

// Column of a macro's first letter, given the compiler's location inside the macro's expansion
// and the length of everything from the macro name to its closing parenthesis as written.
// GCC reports the macro's first letter; Clang its closing parenthesis.
constexpr SourceLocation macro_start(SourceLocation reported, std::uint32_t invocation_length) {
#if defined(__clang__)
  if (reported.column > invocation_length) reported.column -= invocation_length;
#else
  (void)invocation_length;
#endif
  return reported;
}

}  // namespace detail
}  // namespace testrun
