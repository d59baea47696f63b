#include "runner/text/markup.hpp"

#include <cstddef>
#include <utility>

#include "runner/text/utf8.hpp"

namespace testrun {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

constexpr std::string_view section_split = "]]><![CDATA[";

// The character of `length` bytes at `at`, as XML text can hold it: nothing when it may stand
// as it is, else its stand-in (U+FFFD for invalid UTF-8, for the controls other than tab, line
// feed and carriage return, and for U+FFFE and U+FFFF).
bool needs_replacement(std::string_view text, std::size_t at, std::size_t length) noexcept {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
  if (!is_valid_utf8(text.substr(at, length))) return true;
  return length == 3 && byte == 0xEF && text[at + 1] == '\xBF' &&
         (text[at + 2] == '\xBE' || text[at + 2] == '\xBF');
}

}  // namespace

void write_json_escaped(ByteSink& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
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
    out.write(text.substr(run_start, i - run_start));
    run_start = i + 1;
    if (short_form != nullptr) {
      out.write(short_form);
    } else {
      const char escaped[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
      out.write(std::string_view(escaped, sizeof escaped));
    }
  }
  out.write(text.substr(run_start));
}

std::string escape_json(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  StringSink sink(out);
  write_json_escaped(sink, text);
  return out;
}

std::string to_cdata(std::string_view output) {
  std::string out;
  out.reserve(output.size() + 32);
  StringSink sink(out);
  CdataWriter cdata(sink);
  cdata.write(output);
  cdata.finish();
  return out;
}

std::string escape_xml_attribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  StringSink sink(out);
  write_xml_attribute(sink, text);
  return out;
}

// One section per line, line breaks (line feeds and carriage returns) as references between
// them. Empty lines inside give no section; the first and last section are always written, so
// a leading or trailing line break keeps an empty section at that end. Building sections,
// rather than removing empty ones afterwards, leaves text that itself holds "<![CDATA["
// untouched.
CdataWriter::CdataWriter(ByteSink& out) : out_(out) { out_.write("<![CDATA["); }

void CdataWriter::write(std::string_view text) {
  std::size_t unwritten = 0;  // start of the bytes that go out unchanged
  const auto write_until = [&](std::size_t end) {
    if (end > unwritten) out_.write(text.substr(unwritten, end - unwritten));
    unwritten = end;
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_char_length(text, i);
    const char c = text[i];
    // A reader turns a raw carriage return into a line feed, so both travel as references.
    if (c == '\n' || c == '\r') {
      write_until(i);
      if (in_section_) out_.write("]]>");
      out_.write(c == '\n' ? "&#xA;" : "&#xD;");
      in_section_ = false;
      brackets_ = 0;
      after_less_ = false;
      unwritten = i + 1;
      i += 1;
      continue;
    }
    if (!in_section_) {
      out_.write("<![CDATA[");
      in_section_ = true;
    }
    if (needs_replacement(text, i, length)) {
      write_until(i);
      out_.write(replacement_character);
      unwritten = i + length;
    } else if ((c == '>' && brackets_ == 2) || (c == '?' && after_less_)) {
      // "]]>" would end the section, "<?" is not allowed in one: split them across two.
      write_until(i);
      out_.write(section_split);
    }
    brackets_ = c == ']' && length == 1 ? (brackets_ < 2 ? brackets_ + 1 : 2) : 0;
    after_less_ = c == '<';
    i += length;
  }
  write_until(text.size());
}

void CdataWriter::finish() {
  if (!in_section_) out_.write("<![CDATA[");
  out_.write("]]>");
}

void write_xml_attribute(ByteSink& out, std::string_view text) {
  std::size_t unwritten = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_char_length(text, i);
    std::string_view stand_in;
    switch (text[i]) {
      case '&': stand_in = "&amp;"; break;
      case '<': stand_in = "&lt;"; break;
      case '>': stand_in = "&gt;"; break;
      case '"': stand_in = "&quot;"; break;
      // Written as references so attribute-value normalisation keeps them.
      case '\n': stand_in = "&#xA;"; break;
      case '\r': stand_in = "&#xD;"; break;
      case '\t': stand_in = "&#x9;"; break;
      default:
        if (needs_replacement(text, i, length)) stand_in = replacement_character;
    }
    if (!stand_in.empty()) {
      if (i > unwritten) out.write(text.substr(unwritten, i - unwritten));
      out.write(stand_in);
      unwritten = i + length;
    }
    i += length;
  }
  if (text.size() > unwritten) out.write(text.substr(unwritten));
}

}  // namespace testrun

namespace testrun {

bool append_control_escape(std::string& out, char c) {
  const auto byte = static_cast<unsigned char>(c);
  switch (c) {
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    case '\0': out += "\\0"; return true;
    default: break;
  }
  if (byte >= 0x20 && byte != 0x7F) return false;
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\u{";
  out += hex[byte >> 4];
  out += hex[byte & 0xF];
  out += '}';
  return true;
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (!append_control_escape(out, c)) out += c;
  }
  return out;
}

}  // namespace testrun
