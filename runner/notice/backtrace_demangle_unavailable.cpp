// Stands in for backtrace_demangle.cpp in builds without the demangler: names stay mangled.
#include <cstring>

#include "runner/notice/backtrace_demangle.hpp"

std::string_view testrun::demangle_without_allocating(const char* mangled, char*,
                                                      std::size_t) noexcept {
  return {mangled, std::strlen(mangled)};
}
