#pragma once

// How assertion failures show values.
//
// testrun::render(value) gives the text, chosen in this order:
//   1. a customization: a function `std::string testrun_render(const T&)` that argument-dependent
//      lookup finds, that is, declared in T's namespace (or as a friend inside T):
//          namespace shop {
//          struct Money { long cents; };
//          std::string testrun_render(const Money& m) { return std::to_string(m.cents) + " ct"; }
//          }
//      It may call testrun::render for its members.
//   2. built-in forms: bool as true/false; char as 'c' with escapes; other integers in decimal;
//      floating-point values in the shortest form that reads back exactly (0.1 + 0.2 shows as
//      0.30000000000000004); text (std::string, std::string_view, char pointers and arrays) in
//      double quotes with escapes, wide and Unicode text the same with its literal's prefix
//      (L"…", u"…", U"…", u8"…") and its characters in UTF-8; nullptr and null pointers as
//      nullptr, other pointers as 0x…; optionals as optional(v) or nullopt; a variant as the
//      value it holds; pairs and tuples as (a, b); enums through their operator<< when they
//      have one, else as Type(underlying value).
//   3. the type's operator<< (written with the classic locale).
//   4. maps as {k: v, …} and other ranges as [a, b, …].
//   5. a placeholder naming the type, <Type>, so that any value can take part in an assertion.

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace testrun {

// Text in double quotes, with a backslash before a quote or backslash and control characters
// written as escapes (\n, \t, \r, \0, else \u{XX}).
std::string quoted_text(std::string_view text);
std::string quoted_text(std::wstring_view text);
std::string quoted_text(std::u16string_view text);
std::string quoted_text(std::u32string_view text);
#if defined(__cpp_char8_t)
std::string quoted_text(std::u8string_view text);
#endif

// A character in single quotes, escaped as quoted_text escapes.
std::string quoted_char(char c);

// The readable name of a type, from its mangled name.
std::string type_name(const std::type_info& type);

// The exception being handled, as "TYPE: WHAT" for one derived from std::exception and as
// "a non-standard exception of type TYPE" otherwise. Only inside a catch handler.
std::string current_exception_text();

template <class T>
std::string render(const T& value);

namespace detail {

template <class T>
concept HasCustomRender = requires(const T& value) {
  { testrun_render(value) } -> std::convertible_to<std::string>;
};

// nullptr_t converts to a string view, but reading it as text would dereference null.
template <class T, class Char>
concept TextOf = !std::is_same_v<T, std::nullptr_t> && std::convertible_to<const T&, std::basic_string_view<Char>>;

template <class T>
concept TextLike = TextOf<T, char>;

// The character type of a text of any width; void for anything else.
template <class T>
using text_char_t = std::conditional_t<
    TextOf<T, char>, char,
    std::conditional_t<TextOf<T, wchar_t>, wchar_t,
                       std::conditional_t<TextOf<T, char16_t>, char16_t,
                                          std::conditional_t<TextOf<T, char32_t>, char32_t,
#if defined(__cpp_char8_t)
                                                             std::conditional_t<TextOf<T, char8_t>, char8_t, void>
#else
                                                             void
#endif
                                                             >>>>;

template <class T>
concept AnyText = !std::is_void_v<text_char_t<T>>;

template <class T>
concept CharPointer = std::is_pointer_v<T> && AnyText<T>;

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) { out << value; };

template <class T>
concept Optional = requires { typename T::value_type; } && std::same_as<T, std::optional<typename T::value_type>>;

struct RenderHeld {
  template <class V>
  std::string operator()(const V& value) const {
    return render(value);
  }
};

// std::variant and its like, reached through the visit that argument-dependent lookup finds, so
// that this header need not include <variant>.
template <class T>
concept Variant = requires(const T& value) {
  { value.index() } -> std::convertible_to<std::size_t>;
  { value.valueless_by_exception() } -> std::same_as<bool>;
  { visit(RenderHeld{}, value) } -> std::same_as<std::string>;
};

template <class T>
concept TupleLike = !std::ranges::range<T> && requires { std::tuple_size<T>::value; };

template <class T>
concept Map = std::ranges::range<const T> && requires {
  typename T::key_type;
  typename T::mapped_type;
};

template <class T>
concept Range = std::ranges::range<const T> &&
                !std::same_as<std::remove_cvref_t<std::ranges::range_value_t<const T>>, T>;

std::string render_signed(long long value);
std::string render_unsigned(unsigned long long value);
std::string render_floating(double value);
std::string render_floating(float value);
std::string render_floating(long double value);
std::string render_address(std::uintptr_t address);
std::string render_streamed(void (*write)(std::ostream&, const void*), const void* value);

template <class T>
void stream_value(std::ostream& out, const void* value) {
  out << *static_cast<const T*>(value);
}

template <class Sequence>
std::string render_sequence(const Sequence& items, const char* open, const char* close) {
  std::string out = open;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    if constexpr (Map<Sequence>) {
      out += render(item.first) + ": " + render(item.second);
    } else {
      out += render(item);
    }
  }
  return out + close;
}

template <class Tuple>
std::string render_tuple(const Tuple& value) {
  std::string out = "(";
  std::apply(
      [&out](const auto&... items) {
        bool first = true;
        ((out += first ? "" : ", ", out += render(items), first = false), ...);
      },
      value);
  return out + ")";
}

}  // namespace detail

template <class T>
std::string render(const T& value) {
  using namespace detail;
  if constexpr (HasCustomRender<T>) {
    return std::string(testrun_render(value));
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return "nullptr";
  } else if constexpr (std::is_same_v<T, std::nullopt_t>) {
    return "nullopt";
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, char>) {
    return quoted_char(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return render_floating(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return render_signed(value);
  } else if constexpr (std::is_integral_v<T>) {
    return render_unsigned(value);
  } else if constexpr (std::is_enum_v<T>) {
    const std::string number = render(static_cast<std::underlying_type_t<T>>(value));
    if constexpr (Streamable<T>) {
      // An unscoped enum streams as its number when it has no operator<< of its own.
      std::string streamed = render_streamed(&stream_value<T>, &value);
      if (streamed != number) return streamed;
    }
    return type_name(typeid(T)) + "(" + number + ")";
  } else if constexpr (CharPointer<T>) {
    if (value == nullptr) return "nullptr";
    return quoted_text(std::basic_string_view<text_char_t<T>>(value));
  } else if constexpr (AnyText<T>) {
    return quoted_text(std::basic_string_view<text_char_t<T>>(value));
  } else if constexpr (std::is_pointer_v<T>) {
    if (value == nullptr) return "nullptr";
    return render_address(reinterpret_cast<std::uintptr_t>(value));
  } else if constexpr (Optional<T>) {
    return value ? "optional(" + render(*value) + ")" : "nullopt";
  } else if constexpr (Variant<T>) {
    if (value.valueless_by_exception()) return "valueless";
    return visit(RenderHeld{}, value);
  } else if constexpr (TupleLike<T>) {
    return render_tuple(value);
  } else if constexpr (Streamable<T>) {
    return render_streamed(&stream_value<T>, &value);
  } else if constexpr (Map<T>) {
    return render_sequence(value, "{", "}");
  } else if constexpr (Range<T>) {
    return render_sequence(value, "[", "]");
  } else {
    // Appended rather than "<" + name: GCC 12 at -O3 warns falsely (-Wrestrict) on that form.
    std::string placeholder(1, '<');
    placeholder += type_name(typeid(T));
    placeholder += '>';
    return placeholder;
  }
}

}  // namespace testrun
