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

// Valid UTF-8 with the characters XML 1.0 forbids (controls other than tab, line feed and
// carriage return; U+FFFE and U+FFFF) replaced by U+FFFD.
std::string xml_characters(std::string_view output) {
  const std::string valid = replace_invalid_utf8(output);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
      out.append(replacement_character);
    } else if (byte == 0xEF && i + 2 < valid.size() && valid[i + 1] == '\xBF' &&
               (valid[i + 2] == '\xBE' || valid[i + 2] == '\xBF')) {
      out.append(replacement_character);
      i += 2;
    } else {
      out.push_back(valid[i]);
    }
  }
  return out;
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
  // One section per line, line feeds as references between them. Empty lines inside give no
  // section; the first and last section are always written, so a leading or trailing line
  // feed keeps an empty section at that end. Building sections, rather than removing empty
  // ones afterwards, leaves text that itself holds "<![CDATA[" untouched.
  const std::string text = xml_characters(output);
  std::string out;
  out.reserve(text.size() + 32);
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    const std::size_t end = text.find('\n', start);
    const bool last = end == std::string::npos;
    std::string line = text.substr(start, last ? std::string::npos : end - start);
    if (first || last || !line.empty()) {
      replace_all(line, "]]>", "]]]]><![CDATA[>");
      replace_all(line, "<?", "<]]><![CDATA[?");
      out += "<![CDATA[";
      out += line;
      out += "]]>";
    }
    if (last) break;
    out += "&#xA;";
    start = end + 1;
  }
  return out;
}

std::string escape_xml_attribute(std::string_view text) {
  const std::string valid = xml_characters(text);
  std::string out;
  out.reserve(valid.size());
  for (const char c : valid) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      // Written as references so attribute-value normalisation keeps them.
      case '\n': out.append("&#xA;"); break;
      case '\r': out.append("&#xD;"); break;
      case '\t': out.append("&#x9;"); break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace testrun

namespace testrun {

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u{";
          out += hex[byte >> 4];
          out += hex[byte & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace testrun
