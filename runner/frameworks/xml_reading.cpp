/*
 * Parses a small XML document into a tree of XmlElement values that own their text. Reader keeps
 * one position in the input: document() skips whatever precedes the root, and element() reads a
 * start tag with its attributes, then its content, calling itself for child elements. Nothing
 * returned at any depth is passed up, so a broken child refuses the document. Attribute values and
 * plain text go through xml_unescape, while CDATA is copied as it is.
 */
#include "runner/frameworks/xml_reading.hpp"

#include <cstdint>

#include "runner/text/utf8.hpp"

namespace testrun {
namespace {

// Takes what stands between "&#" and ";": both "65" and "x41" give 65.
std::optional<std::uint32_t> character_reference(std::string_view digits) {
  int base = 10;
  if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  // Eight digits at most keep the sum within 32 bits, since even FFFFFFFF fits; the Unicode limit
  // can then be checked once, after the loop.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t code = 0;
  for (const char c : digits) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    code = code * static_cast<std::uint32_t>(base) + digit;
  }
  if (code > 0x10FFFF) return std::nullopt;
  return code;
}

// Holds only a view, so the text must outlive the Reader; the elements it returns are copies and
// do not depend on it.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // One skip_misc() call passes at most one declaration or comment, hence the loop, which ends
  // when the position no longer moves. Text after the root element is not read.
  std::optional<XmlElement> document() {
    while (skip_misc()) {
    }
    if (!at("<")) return std::nullopt;
    return element();
  }

 private:
  bool at(std::string_view prefix) const { return text_.substr(pos_).starts_with(prefix); }

  // Skips white space, declarations, comments and doctypes; true when it skipped any.
  bool skip_misc() {
    const std::size_t before = pos_;
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    if (at("<?")) skip_past("?>");
    else if (at("<!--")) skip_past("-->");
    else if (at("<!") && !at("<![CDATA[")) skip_past(">");
    return pos_ != before;
  }

  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // Without the end mark the position goes to the end of the text, so an unclosed comment leaves
  // no root to find, or no closing tag for the element around it.
  void skip_past(std::string_view end) {
    const std::size_t found = text_.find(end, pos_);
    pos_ = found == std::string_view::npos ? text_.size() : found + end.size();
  }

  // An empty result means that no name stands here, which element() treats as an error.
  std::string name() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !is_space(text_[pos_]) && text_[pos_] != '>' && text_[pos_] != '/' &&
           text_[pos_] != '=') {
      ++pos_;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  // Must be called with the position on '<'. On success it ends just past the element, so the
  // caller can go straight on with the next sibling.
  std::optional<XmlElement> element() {
    ++pos_;  // '<'
    XmlElement element;
    element.name = name();
    if (element.name.empty()) return std::nullopt;
    for (;;) {
      while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
      if (pos_ >= text_.size()) return std::nullopt;
      if (at("/>")) {
        pos_ += 2;
        return element;
      }
      if (text_[pos_] == '>') {
        ++pos_;
        break;
      }
      std::string key = name();
      if (key.empty() || !at("=")) return std::nullopt;
      ++pos_;
      if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) return std::nullopt;
      const char quote = text_[pos_++];
      // Only the same kind of quote ends the value, so the other kind and '>' may stand inside it.
      // Unescaping comes after the cut, so &quot; cannot end a value early.
      const std::size_t end = text_.find(quote, pos_);
      if (end == std::string_view::npos) return std::nullopt;
      element.attributes.emplace_back(std::move(key), xml_unescape(text_.substr(pos_, end - pos_)));
      pos_ = end + 1;
    }
    for (;;) {
      if (pos_ >= text_.size()) return std::nullopt;
      // The order of these tests matters: closing tags, CDATA and comments also begin with '<' and
      // must be ruled out before a child element is assumed. A closing tag's name is not compared
      // with the opening one.
      if (at("</")) {
        skip_past(">");
        return element;
      }
      if (at("<![CDATA[")) {
        // 9 is the length of "<![CDATA[".
        pos_ += 9;
        const std::size_t end = text_.find("]]>", pos_);
        if (end == std::string_view::npos) return std::nullopt;
        element.text.append(text_.substr(pos_, end - pos_));
        pos_ = end + 3;
      } else if (at("<!--") || at("<?")) {
        skip_misc();
      } else if (at("<")) {
        std::optional<XmlElement> child = this->element();
        if (!child) return std::nullopt;
        element.children.push_back(std::move(*child));
      } else {
        const std::size_t end = text_.find('<', pos_);
        const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
        // Text around children is joined: a<b/>c gives the text "ac", and where the child stood is
        // not kept.
        element.text += xml_unescape(text_.substr(pos_, stop - pos_));
        pos_ = stop;
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// The first match wins. The pointer is into this element and lasts only as long as its attributes
// stay unchanged.
const std::string* XmlElement::attribute(std::string_view key) const {
  for (const auto& [k, value] : attributes) {
    if (k == key) return &value;
  }
  return nullptr;
}

const XmlElement* XmlElement::child(std::string_view child_name) const {
  for (const XmlElement& c : children) {
    if (c.name == child_name) return &c;
  }
  return nullptr;
}

std::optional<XmlElement> read_xml(std::string_view document) { return Reader(document).document(); }

// Makes a single pass and never rereads what it has replaced, so "&amp;lt;" becomes "&lt;" and not
// "<".
std::string xml_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, amp - pos));
    const std::size_t semi = text.find(';', amp);
    // With no ';' left there can be no further reference, so the rest is copied as written.
    if (semi == std::string_view::npos) {
      out.append(text.substr(amp));
      break;
    }
    const std::string_view entity = text.substr(amp + 1, semi - amp - 1);
    std::optional<std::uint32_t> code;
    if (entity == "amp") code = '&';
    else if (entity == "lt") code = '<';
    else if (entity == "gt") code = '>';
    else if (entity == "quot") code = '"';
    else if (entity == "apos") code = '\'';
    else if (entity.starts_with('#')) code = character_reference(entity.substr(1));
    if (code) {
      append_utf8(out, *code);
    } else {
      out.append(text.substr(amp, semi - amp + 1));
    }
    pos = semi + 1;
  }
  return out;
}

}  // namespace testrun
