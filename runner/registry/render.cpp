/*
 * Turns text, numbers, type names and the exception being handled into readable strings, and
 * orders two pieces of text. Functions that return a std::string do the formatting, and the detail
 * functions append those results to the caller's TextBuilder. Narrow text is escaped byte by byte,
 * while wide, UTF-16 and UTF-32 text is first read as code points and then written as UTF-8. The
 * functions keep no state between calls, but those that describe an exception rethrow it to sort
 * it by type, so they need an active handler.
 */
#include "runner/registry/render.hpp"

#include <cxxabi.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <locale>
#include <memory>
#include <sstream>

#include "runner/notice/failure.hpp"
#include "runner/text/markup.hpp"
#include "testrun/assert.hpp"

namespace testrun {
namespace {

// Only the quote that encloses the text gets a backslash: with '"' as the quote, an apostrophe
// stays bare, and the other way round.
void append_escaped(std::string& out, char c, char quote) {
  if (c == quote || c == '\\') {
    out += '\\';
    out += c;
    return;
  }
  if (!append_control_escape(out, c)) out += c;
}

void append_hex_escape(std::string& out, char32_t unit) {
  std::array<char, 16> digits;
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(),
                                     static_cast<std::uint32_t>(unit), 16);
  out += "\\u{";
  out.append(digits.data(), written.ptr);
  out += '}';
}

// Expects a scalar value of at least 0x80, as append_code_point ensures; a smaller one would get a
// needless two-byte form. The branches write the lead byte and the upper groups of six bits, and
// the last line adds the lowest six. U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
  } else {
    if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    }
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (c & 0x3F));
}

// A character beyond ASCII in UTF-8; one that is no Unicode scalar value (a lone surrogate, or
// past U+10FFFF) as a \u{X} escape of its code unit.
void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    append_escaped(out, static_cast<char>(c), '"');
  } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    append_hex_escape(out, c);
  } else {
    append_utf8(out, c);
  }
}

template <class Char>
std::string quoted_code_points(const char* prefix, std::basic_string_view<Char> text) {
  std::string out = prefix;
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<char32_t>(text[i]);
    // The width decides, not the type, so a two-byte wchar_t is read as UTF-16 too.
    if constexpr (sizeof(Char) == 2) {
      // A surrogate pair is one character; a lone surrogate stays a code unit.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
        const auto low = static_cast<char32_t>(text[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
          // 0x1F600. The extra step of i keeps the low half from being written again.
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
    }
    append_code_point(out, c);
  }
  out += '"';
  return out;
}

template <class Number>
std::string to_text(Number value, int base = 10) {
  std::array<char, 64> digits;
  std::to_chars_result written{};
  if constexpr (std::is_floating_point_v<Number>) {
    (void)base;
    // Without a precision, to_chars writes the shortest digits that read back as the same value of
    // this type; the base has no part in it.
    written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  } else {
    written = std::to_chars(digits.data(), digits.data() + digits.size(), value, base);
  }
  return std::string(digits.data(), written.ptr);
}

// A null pointer counts as empty text whatever the size says, so quoting and comparing never read
// through it.
template <class Char>
std::basic_string_view<Char> view_of(const Char* text, std::size_t size) {
  return text == nullptr ? std::basic_string_view<Char>() : std::basic_string_view<Char>(text, size);
}

}  // namespace

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) append_escaped(out, c, '"');
  return out + "\"";
}

std::string quoted_text(std::wstring_view text) { return quoted_code_points("L", text); }
std::string quoted_text(std::u16string_view text) { return quoted_code_points("u", text); }
std::string quoted_text(std::u32string_view text) { return quoted_code_points("U", text); }

#if defined(__cpp_char8_t)
// The bytes are UTF-8 already, so they need no decoding, unlike the other prefixed forms.
std::string quoted_text(std::u8string_view text) {
  std::string out = "u8\"";
  for (const char8_t c : text) append_escaped(out, static_cast<char>(c), '"');
  return out + "\"";
}
#endif

std::string quoted_char(char c) {
  std::string out = "'";
  append_escaped(out, c, '\'');
  return out + "'";
}

// The demangler allocates its result with malloc, hence free as the deleter. When it fails, the
// mangled name stands in.
std::string type_name(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

std::string current_exception_text() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  // The name is that of the thrown type, not of the handler that catches it below: a
  // std::out_of_range is named so though caught as std::exception. A foreign exception may have no
  // type to name.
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
namespace {

void append(TextBuilder& out, const std::string& text) { out.append(text.data(), text.size()); }

}  // namespace

void append_quoted(TextBuilder& out, const char* text, std::size_t size) { append(out, quoted_text(view_of(text, size))); }
void append_quoted(TextBuilder& out, const wchar_t* text, std::size_t size) {
  append(out, quoted_text(view_of(text, size)));
}
void append_quoted(TextBuilder& out, const char16_t* text, std::size_t size) {
  append(out, quoted_text(view_of(text, size)));
}
void append_quoted(TextBuilder& out, const char32_t* text, std::size_t size) {
  append(out, quoted_text(view_of(text, size)));
}
#if defined(__cpp_char8_t)
void append_quoted(TextBuilder& out, const char8_t* text, std::size_t size) {
  append(out, quoted_text(view_of(text, size)));
}
#endif
void append_quoted_char(TextBuilder& out, char c) { append(out, quoted_char(c)); }
void append_type_name(TextBuilder& out, const std::type_info& type) { append(out, type_name(type)); }
void append_current_exception(TextBuilder& out) { append(out, current_exception_text()); }

// Returns true when the exception carries a message: `said` gets the message and `thrown` the type
// and message, so throwing "x" gives "char const*: x". Otherwise `said` stays untouched and only
// `thrown` is filled. As all of `said` is copied into `thrown`, it should come in empty.
bool describe_current_exception(TextBuilder& said, TextBuilder& thrown) {
  const std::type_info* type = abi::__cxa_current_exception_type();
  const std::string name = type != nullptr ? type_name(*type) : "unknown";
  try {
    throw;
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    said.append(e.what());
  } catch (const std::string& text) {
    append(said, text);
  } catch (const char* text) {
    said.append(text);
  } catch (...) {
    // The exception is still being handled here, so it can be rethrown once more to describe it.
    append_current_exception(thrown);
    return false;
  }
  append(thrown, name);
  thrown.append(": ");
  thrown.append(said);
  return true;
}

void render_signed(TextBuilder& out, long long value) { append(out, to_text(value)); }
void render_unsigned(TextBuilder& out, unsigned long long value) { append(out, to_text(value)); }
// Each width keeps its own overload because the shortest form depends on it: 0.1f shows as 0.1,
// but widened to double it would show as 0.10000000149011612.
void render_floating(TextBuilder& out, double value) { append(out, to_text(value)); }
void render_floating(TextBuilder& out, float value) { append(out, to_text(value)); }
void render_floating(TextBuilder& out, long double value) { append(out, to_text(value)); }
void render_address(TextBuilder& out, std::uintptr_t address) {
  out.append("0x");
  append(out, to_text(address, 16));
}

// Only `write` knows the type behind `value`, so the two must belong together; this keeps the
// stream handling out of the templates.
void render_streamed(TextBuilder& out, void (*write)(std::ostream&, const void*), const void* value) {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());  // a test may have changed the global locale
  write(stream, value);
  append(out, std::move(stream).str());
}

namespace {

// Negative, zero or positive as a sorts before, equal to or after b. A null text equals an empty
// one, and a prefix sorts before the longer text. Narrow characters compare as unsigned bytes, so
// 0xE9 comes after 'z'.
template <class Char>
int compare_views(TextView<Char> a, TextView<Char> b) noexcept {
  return view_of(a.data, a.size).compare(view_of(b.data, b.size));
}

}  // namespace

int compare_text(TextView<char> a, TextView<char> b) noexcept { return compare_views(a, b); }
int compare_text(TextView<wchar_t> a, TextView<wchar_t> b) noexcept { return compare_views(a, b); }
int compare_text(TextView<char16_t> a, TextView<char16_t> b) noexcept { return compare_views(a, b); }
int compare_text(TextView<char32_t> a, TextView<char32_t> b) noexcept { return compare_views(a, b); }
#if defined(__cpp_char8_t)
int compare_text(TextView<char8_t> a, TextView<char8_t> b) noexcept { return compare_views(a, b); }
#endif

}  // namespace detail
}  // namespace testrun
