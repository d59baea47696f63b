// libiberty.h declares its own basename unless told that the C library has one.
#define HAVE_DECL_BASENAME 1
#include <libiberty/demangle.h>

#include <cstring>

#include "runner/notice/backtrace_demangle.hpp"

namespace testrun {
namespace {

struct Output {
  char* data;
  std::size_t capacity;
  std::size_t used = 0;
  bool overflowed = false;
};

void append(const char* text, std::size_t length, void* opaque) {
  Output& out = *static_cast<Output*>(opaque);
  if (out.overflowed || length > out.capacity - out.used) {
    out.overflowed = true;
    return;
  }
  std::memcpy(out.data + out.used, text, length);
  out.used += length;
}

}  // namespace

std::string_view demangle_without_allocating(const char* mangled, char* buffer,
                                             std::size_t capacity) noexcept {
  const std::size_t length = std::strlen(mangled);
  if (length > longest_demangled_name) return {mangled, length};
  Output out{buffer, capacity};
  // The callback form writes through `append` and keeps its working memory on the stack.
  if (cplus_demangle_v3_callback(mangled, DMGL_PARAMS | DMGL_ANSI, append, &out) == 0 ||
      out.overflowed) {
    return {mangled, length};
  }
  return {buffer, out.used};
}

}  // namespace testrun
