// Replacing invalid UTF-8 always yields valid UTF-8, leaves valid text unchanged, and is
// idempotent.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runner/text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string replaced = testrun::replace_invalid_utf8(bytes);
  if (!testrun::is_valid_utf8(replaced)) std::abort();
  if (testrun::is_valid_utf8(bytes) && replaced != bytes) std::abort();
  if (testrun::replace_invalid_utf8(replaced) != replaced) std::abort();
  return 0;
}
