#include "runner/text/markup.hpp"

#include <cstddef>
#include <utility>

#include "runner/text/utf8.hpp"

namespace testrun {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start);
  text = std::move(out);
}

}  // namespace

std::string escape_json(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const char* short_form = nullptr;
    switch (byte) {
      case 0x08: short_form = "\\b"; break;
      case 0x09: short_form = "\\t"; break;
      case 0x0A: short_form = "\\n"; break;
      case 0x0C: short_form = "\\f"; break;
      case 0x0D: short_form = "\\r"; break;
      case '"': short_form = "\\\""; break;
      case '\\': short_form = "\\\\"; break;
      default:
        if (byte >= 0x20 && byte != 0x7F) continue;
    }
    out.append(text.substr(run_start, i - run_start));
    run_start = i + 1;
    if (short_form != nullptr) {
      out.append(short_form);
    } else {
      out.append("\\u00");
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0xF]);
    }
  }
  out.append(text.substr(run_start));
  return out;
}

std::string to_cdata(std::string_view output) {
  std::string text = replace_invalid_utf8(output);
  replace_all(text, "]]>", "]]]]><![CDATA[>");
  replace_all(text, "<?", "<]]><![CDATA[?");
  replace_all(text, "\n", "]]>&#xA;<![CDATA[");
  replace_all(text, "<![CDATA[]]>", "");
  return "<![CDATA[" + text + "]]>";
}

std::string escape_xml_attribute(std::string_view text) {
  const std::string valid = replace_invalid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    switch (c) {
      case '&': out.append("&amp;"); continue;
      case '<': out.append("&lt;"); continue;
      case '>': out.append("&gt;"); continue;
      case '"': out.append("&quot;"); continue;
      // Written as references so attribute-value normalisation keeps them.
      case '\n': out.append("&#xA;"); continue;
      case '\r': out.append("&#xD;"); continue;
      case '\t': out.append("&#x9;"); continue;
      default: break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
      out.append(replacement_character);
      continue;
    }
    // U+FFFE and U+FFFF are not XML characters either.
    if (byte == 0xEF && i + 2 < valid.size() && valid[i + 1] == '\xBF' &&
        (valid[i + 2] == '\xBE' || valid[i + 2] == '\xBF')) {
      out.append(replacement_character);
      i += 2;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace testrun
