#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace testrun {

enum class ReportFormat : std::uint8_t { pretty, terse, json, junit };

// One report format as the command line knows it. The report layer adds how its writers are
// made; everything else about a format is this row.
struct FormatInfo {
  ReportFormat id;
  std::string_view name;  // the --format value
  bool preview_only;      // refused without -Z unstable-options
  // A document on standard output: whatever a test writes there during the run goes to
  // standard error instead, so that it cannot enter the document.
  bool owns_stdout;
  std::string_view help;  // its line in the --format description, after "NAME = "
};

inline constexpr FormatInfo format_table[] = {
    {ReportFormat::pretty, "pretty", false, false, "Print verbose output;"},
    {ReportFormat::terse, "terse", false, false, "Display one character per test;"},
    {ReportFormat::json, "json", true, true, "Output a json document;"},
    {ReportFormat::junit, "junit", true, true, "Output a JUnit document"},
};

constexpr const FormatInfo* find_format(std::string_view name) {
  for (const FormatInfo& format : format_table) {
    if (format.name == name) return &format;
  }
  return nullptr;
}

constexpr const FormatInfo* find_format(ReportFormat id) {
  for (const FormatInfo& format : format_table) {
    if (format.id == id) return &format;
  }
  return nullptr;
}

constexpr bool each_format_once() {
  for (std::size_t i = 0; i < std::size(format_table); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const FormatInfo &a = format_table[i], &b = format_table[j];
      if (a.id == b.id || a.name == b.name) return false;
    }
  }
  return true;
}
static_assert(each_format_once(), "a format has two rows in format_table");

// Every lookup by id finds its row: a format without one fails here.
constexpr const FormatInfo& format_info(ReportFormat id) { return *find_format(id); }

namespace detail {

enum class FormatText : std::uint8_t { hint, description };

// Writes the --format hint ("pretty|terse|...") or description through `put`, which either
// counts or copies, so that both texts are made from the table at compile time.
template <class Put>
constexpr void format_text(FormatText which, Put&& put) {
  if (which == FormatText::hint) {
    bool first = true;
    for (const FormatInfo& format : format_table) {
      if (!first) put("|");
      put(format.name);
      first = false;
    }
    return;
  }
  std::size_t widest = 0;
  for (const FormatInfo& format : format_table) widest = std::max(widest, format.name.size());
  put("Configure formatting of output:");
  for (const FormatInfo& format : format_table) {
    put("\n");
    put(format.name);
    for (std::size_t pad = format.name.size(); pad < widest; ++pad) put(" ");
    put(" = ");
    put(format.help);
  }
}

template <FormatText which>
constexpr std::size_t text_size() {
  std::size_t size = 0;
  format_text(which, [&](std::string_view piece) { size += piece.size(); });
  return size;
}

template <FormatText which>
constexpr std::array<char, text_size<which>()> text_chars() {
  std::array<char, text_size<which>()> chars{};
  std::size_t at = 0;
  format_text(which, [&](std::string_view piece) {
    for (char c : piece) chars[at++] = c;
  });
  return chars;
}

template <FormatText which>
inline constexpr std::array<char, text_size<which>()> text_storage = text_chars<which>();

template <FormatText which>
inline constexpr std::string_view text{text_storage<which>.data(), text_storage<which>.size()};

}  // namespace detail

// The --format option's hint and help description.
inline constexpr std::string_view format_hint = detail::text<detail::FormatText::hint>;
inline constexpr std::string_view format_description =
    detail::text<detail::FormatText::description>;

}  // namespace testrun
