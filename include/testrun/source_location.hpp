#pragma once

#include <cstdint>
#if !defined(__clang__) && __cplusplus > 201703L
#include <source_location>
#endif

#if !defined(__clang__) && __cplusplus <= 201703L
// GCC's __builtin_source_location gives a pointer to a std::source_location::__impl, which its
// library defines only from C++20 on: the type is declared here for C++17 as that library lays
// it out, and stays incomplete to everything but SourceLocation::current.
namespace std {
struct source_location {
  struct __impl {
    const char* _M_file_name;
    const char* _M_function_name;
    unsigned _M_line;
    unsigned _M_column;
  };
};
}  // namespace std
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
#elif __cplusplus > 201703L
  static constexpr SourceLocation current(
      std::source_location here = std::source_location::current()) noexcept {
    return {here.file_name(), here.line(), here.column()};
  }
#else
  // GCC has no __builtin_COLUMN; the builtin behind std::source_location has the column.
  static SourceLocation current(const void* here = __builtin_source_location()) noexcept {
    const auto* const at = static_cast<const std::source_location::__impl*>(here);
    return {at->_M_file_name, at->_M_line, at->_M_column};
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
