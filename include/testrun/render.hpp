#pragma once

// How assertion failures show values.
//
// testrun::render(value) gives the text as a std::string (include <string> to use it), chosen in
// this order:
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
//
// Texts are the standard strings and string views of each character type, and pointers to and
// arrays of characters. The forms of standard types that this header does not include (strings,
// containers, variants, streams) are made only when a test passes such a value, that is, once
// the test has included their header.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "text.hpp"

namespace testrun {

// A character in single quotes, escaped as quoted_text escapes.
std::string quoted_char(char c);

// The readable name of a type, from its mangled name.
std::string type_name(const std::type_info& type);

// The exception being handled, as "TYPE: WHAT" for one derived from std::exception and as
// "a non-standard exception of type TYPE" otherwise. Only inside a catch handler.
std::string current_exception_text();

template <class T>
void render_to(TextBuilder& out, const T& value);

namespace detail {

// The same forms, appended to a text.
void append_quoted(TextBuilder& out, const char* text, std::size_t size);
void append_quoted(TextBuilder& out, const wchar_t* text, std::size_t size);
void append_quoted(TextBuilder& out, const char16_t* text, std::size_t size);
void append_quoted(TextBuilder& out, const char32_t* text, std::size_t size);
#if defined(__cpp_char8_t)
void append_quoted(TextBuilder& out, const char8_t* text, std::size_t size);
#endif
void append_quoted_char(TextBuilder& out, char c);
void append_type_name(TextBuilder& out, const std::type_info& type);
void append_current_exception(TextBuilder& out);
void render_signed(TextBuilder& out, long long value);
void render_unsigned(TextBuilder& out, unsigned long long value);
void render_floating(TextBuilder& out, double value);
void render_floating(TextBuilder& out, float value);
void render_floating(TextBuilder& out, long double value);
void render_address(TextBuilder& out, std::uintptr_t address);
// Writes the value through `write` into a stream with the classic locale.
void render_streamed(TextBuilder& out, void (*write)(std::ostream&, const void*), const void* value);

template <class T>
using remove_cvref_t = std::remove_cv_t<std::remove_reference_t<T>>;

template <class Char>
inline constexpr bool is_char_type = std::is_same_v<Char, char> || std::is_same_v<Char, wchar_t> ||
#if defined(__cpp_char8_t)
                                     std::is_same_v<Char, char8_t> ||
#endif
                                     std::is_same_v<Char, char16_t> || std::is_same_v<Char, char32_t>;

// The character type of a text, void for anything else: pointers to characters, arrays of
// them (read up to their first zero, as a literal), and classes with the character traits,
// data() and size() of the standard strings and string views.
template <class T, class = void>
struct TextChar {
  using type = void;
};
template <class T>
struct TextChar<T, std::enable_if_t<std::is_pointer_v<T> && is_char_type<std::remove_cv_t<std::remove_pointer_t<T>>>>> {
  using type = std::remove_cv_t<std::remove_pointer_t<T>>;
};
template <class T>
struct TextChar<T, std::enable_if_t<std::is_array_v<T> && is_char_type<std::remove_cv_t<std::remove_extent_t<T>>>>> {
  using type = std::remove_cv_t<std::remove_extent_t<T>>;
};
template <class T>
struct TextChar<T, std::enable_if_t<std::is_class_v<T> && is_char_type<typename T::traits_type::char_type>,
                                    std::void_t<decltype(std::declval<const T&>().data()),
                                                decltype(std::declval<const T&>().size())>>> {
  using type = typename T::traits_type::char_type;
};

template <class T>
using text_char_t = typename TextChar<remove_cvref_t<T>>::type;

template <class T>
inline constexpr bool AnyText = !std::is_void_v<text_char_t<T>>;

template <class T>
inline constexpr bool TextLike = std::is_same_v<text_char_t<T>, char>;

template <class T>
inline constexpr bool CharPointer = std::is_pointer_v<T> && AnyText<T>;

// A text's characters, without a copy; data is null for a null pointer.
template <class Char>
struct TextView {
  const Char* data;
  std::size_t size;
};

template <class T>
TextView<text_char_t<T>> text_view(const T& text) {
  using Char = text_char_t<T>;
  if constexpr (std::is_class_v<T>) {
    return {text.data(), static_cast<std::size_t>(text.size())};
  } else {
    const Char* const first = text;
    std::size_t size = 0;
    // An array is read no further than its end.
    constexpr std::size_t most = std::is_array_v<T> ? std::extent_v<T> : static_cast<std::size_t>(-1);
    if (first != nullptr) {
      while (size < most && first[size] != Char()) ++size;
    }
    return {first, size};
  }
}

template <class T, class = void>
inline constexpr bool HasCustomRender = false;
template <class T>
inline constexpr bool HasCustomRender<T, std::void_t<decltype(testrun_render(std::declval<const T&>()))>> = true;

template <class T, class = void>
inline constexpr bool Streamable = false;
template <class T>
inline constexpr bool Streamable<T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>> =
    true;

template <class T, class = void>
inline constexpr bool Optional = false;
template <class T>
inline constexpr bool Optional<T, std::void_t<typename T::value_type>> =
    std::is_same_v<T, std::optional<typename T::value_type>>;

template <class T, class = void>
inline constexpr bool HasMemberBegin = false;
template <class T>
inline constexpr bool HasMemberBegin<T, std::void_t<decltype(std::declval<const T&>().begin())>> = true;

template <class T>
auto range_begin(const T& range) {
  if constexpr (std::is_array_v<T>) {
    return range + 0;
  } else if constexpr (HasMemberBegin<T>) {
    return range.begin();
  } else {
    return begin(range);
  }
}

template <class T>
auto range_end(const T& range) {
  if constexpr (std::is_array_v<T>) {
    return range + std::extent_v<T>;
  } else if constexpr (HasMemberBegin<T>) {
    return range.end();
  } else {
    return end(range);
  }
}

template <class T, class = void>
inline constexpr bool HasMemberRange = false;
template <class T>
inline constexpr bool HasMemberRange<T, std::void_t<decltype(std::declval<const T&>().begin() !=
                                                             std::declval<const T&>().end()),
                                                    decltype(*std::declval<const T&>().begin())>> = true;

template <class T, class = void>
inline constexpr bool HasFreeRange = false;
template <class T>
inline constexpr bool HasFreeRange<T, std::void_t<decltype(begin(std::declval<const T&>()) !=
                                                           end(std::declval<const T&>())),
                                                  decltype(*begin(std::declval<const T&>()))>> = true;

template <class T>
inline constexpr bool Iterable = std::is_array_v<T> || HasMemberRange<T> || HasFreeRange<T>;

template <class T, class = void>
inline constexpr bool HasMapTypes = false;
template <class T>
inline constexpr bool HasMapTypes<T, std::void_t<typename T::key_type, typename T::mapped_type>> = true;

template <class T>
inline constexpr bool Map = Iterable<T> && HasMapTypes<T>;

// Asked only of iterables: a range is one whose elements are not of its own type.
template <class T, bool = Iterable<T>>
inline constexpr bool Range = false;
template <class T>
inline constexpr bool Range<T, true> =
    !std::is_same_v<remove_cvref_t<decltype(*range_begin(std::declval<const T&>()))>, T>;

template <class T, class = void>
inline constexpr bool HasTupleSize = false;
template <class T>
inline constexpr bool HasTupleSize<T, std::void_t<decltype(std::tuple_size<T>::value)>> = true;

template <class T>
inline constexpr bool TupleLike = !Iterable<T> && HasTupleSize<T>;

// Appends a variant's held value.
struct RenderHeld {
  TextBuilder& out;
  template <class V>
  void operator()(const V& value) const {
    render_to(out, value);
  }
};

// std::variant and its like, reached through the visit that argument-dependent lookup finds, so
// that this header need not include <variant>.
template <class T, class = void>
inline constexpr bool Variant = false;
template <class T>
inline constexpr bool Variant<T, std::void_t<decltype(static_cast<std::size_t>(std::declval<const T&>().index())),
                                             decltype(std::declval<const T&>().valueless_by_exception()),
                                             decltype(visit(std::declval<const RenderHeld&>(), std::declval<const T&>()))>> =
    std::is_same_v<decltype(std::declval<const T&>().valueless_by_exception()), bool>;

template <class T>
void stream_value(std::ostream& out, const void* value) {
  out << *static_cast<const T*>(value);
}

template <class Sequence>
void render_sequence(TextBuilder& out, const Sequence& items, const char* open, const char* close) {
  out.append(open);
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.append(", ");
    first = false;
    if constexpr (Map<Sequence>) {
      render_to(out, item.first);
      out.append(": ");
      render_to(out, item.second);
    } else {
      render_to(out, item);
    }
  }
  out.append(close);
}

template <class Tuple, std::size_t... I>
void render_tuple(TextBuilder& out, const Tuple& value, std::index_sequence<I...>) {
  using std::get;
  out.append('(');
  ((out.append(I == 0 ? "" : ", "), render_to(out, get<I>(value))), ...);
  out.append(')');
}

template <class Custom>
void append_custom(TextBuilder& out, const Custom& rendered) {
  if constexpr (std::is_convertible_v<const Custom&, const char*>) {
    out.append(static_cast<const char*>(rendered));
  } else {
    out.append(rendered.data(), rendered.size());
  }
}

}  // namespace detail

// The form of `value` appended to `out`.
template <class T>
void render_to(TextBuilder& out, const T& value) {
  using namespace detail;
  if constexpr (HasCustomRender<T>) {
    append_custom(out, testrun_render(value));
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    out.append("nullptr");
  } else if constexpr (std::is_same_v<T, std::nullopt_t>) {
    out.append("nullopt");
  } else if constexpr (std::is_same_v<T, bool>) {
    out.append(value ? "true" : "false");
  } else if constexpr (std::is_same_v<T, char>) {
    append_quoted_char(out, value);
  } else if constexpr (std::is_floating_point_v<T>) {
    render_floating(out, value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    render_signed(out, value);
  } else if constexpr (std::is_integral_v<T>) {
    render_unsigned(out, value);
  } else if constexpr (std::is_enum_v<T>) {
    TextBuilder number;
    render_to(number, static_cast<std::underlying_type_t<T>>(value));
    if constexpr (Streamable<T>) {
      // An unscoped enum streams as its number when it has no operator<< of its own.
      TextBuilder streamed;
      render_streamed(streamed, &stream_value<T>, &value);
      if (!(streamed == number)) {
        out.append(streamed);
        return;
      }
    }
    append_type_name(out, typeid(T));
    out.append('(');
    out.append(number);
    out.append(')');
  } else if constexpr (CharPointer<T>) {
    if (value == nullptr) {
      out.append("nullptr");
    } else {
      const auto text = text_view(value);
      append_quoted(out, text.data, text.size);
    }
  } else if constexpr (AnyText<T>) {
    const auto text = text_view(value);
    append_quoted(out, text.data, text.size);
  } else if constexpr (std::is_pointer_v<T>) {
    if (value == nullptr) {
      out.append("nullptr");
    } else {
      render_address(out, reinterpret_cast<std::uintptr_t>(value));
    }
  } else if constexpr (Optional<T>) {
    if (value) {
      out.append("optional(");
      render_to(out, *value);
      out.append(')');
    } else {
      out.append("nullopt");
    }
  } else if constexpr (Variant<T>) {
    if (value.valueless_by_exception()) {
      out.append("valueless");
    } else {
      visit(RenderHeld{out}, value);
    }
  } else if constexpr (TupleLike<T>) {
    render_tuple(out, value, std::make_index_sequence<std::tuple_size<T>::value>{});
  } else if constexpr (Streamable<T>) {
    render_streamed(out, &stream_value<T>, &value);
  } else if constexpr (Map<T>) {
    render_sequence(out, value, "{", "}");
  } else if constexpr (Range<T>) {
    render_sequence(out, value, "[", "]");
  } else {
    out.append('<');
    append_type_name(out, typeid(T));
    out.append('>');
  }
}

// Text in double quotes, with a backslash before a quote or backslash and control characters
// written as escapes (\n, \t, \r, \0, else \u{XX}); wide and Unicode text with its literal's
// prefix and its characters in UTF-8.
template <class Text, class String = std::string, std::enable_if_t<detail::AnyText<Text>, int> = 0>
String quoted_text(const Text& text) {
  TextBuilder out;
  const auto view = detail::text_view(text);
  detail::append_quoted(out, view.data, view.size);
  return out.to<String>();
}

// The form of `value` as a std::string.
template <class T, class String = std::string>
String render(const T& value) {
  TextBuilder out;
  render_to(out, value);
  return out.to<String>();
}

}  // namespace testrun
