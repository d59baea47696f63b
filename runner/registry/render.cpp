#include "runner/registry/render.hpp"

#include <cxxabi.h>

#include <array>
#include <cstdlib>
#include <exception>
#include <locale>
#include <memory>
#include <sstream>

#include "runner/notice/failure.hpp"
#include "runner/text/markup.hpp"

namespace testrun {
namespace {

void append_escaped(std::string& out, char c, char quote) {
  if (c == quote || c == '\\') {
    out += '\\';
    out += c;
    return;
  }
  if (!append_control_escape(out, c)) out += c;
}

template <class Number>
std::string to_text(Number value, int base = 10) {
  std::array<char, 64> digits;
  std::to_chars_result written{};
  if constexpr (std::is_floating_point_v<Number>) {
    (void)base;
    written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  } else {
    written = std::to_chars(digits.data(), digits.data() + digits.size(), value, base);
  }
  return std::string(digits.data(), written.ptr);
}

}  // namespace

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) append_escaped(out, c, '"');
  return out + "\"";
}

std::string quoted_char(char c) {
  std::string out = "'";
  append_escaped(out, c, '\'');
  return out + "'";
}

std::string type_name(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

std::string current_exception_text() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  const std::string name = type != nullptr ? type_name(*type) : "unknown";
  try {
    throw;
  } catch (const abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind all the way
  } catch (const std::exception& e) {
    return name + ": " + e.what();
  } catch (const Failure& f) {
    return "a failure: " + f.message();
  } catch (...) {
    return "a non-standard exception of type " + name;
  }
}

namespace detail {

std::string render_signed(long long value) { return to_text(value); }
std::string render_unsigned(unsigned long long value) { return to_text(value); }
std::string render_floating(double value) { return to_text(value); }
std::string render_floating(float value) { return to_text(value); }
std::string render_floating(long double value) { return to_text(value); }
std::string render_address(std::uintptr_t address) { return "0x" + to_text(address, 16); }

std::string render_streamed(void (*write)(std::ostream&, const void*), const void* value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());  // a test may have changed the global locale
  write(out, value);
  return std::move(out).str();
}

}  // namespace detail
}  // namespace testrun
