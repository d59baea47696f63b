#include "runner/frameworks/json_line.hpp"

#include <cstdint>

#include "runner/text/utf8.hpp"

namespace testrun {
namespace {

void skip_space(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n')) ++pos;
}

std::optional<std::uint32_t> hex4(std::string_view text, std::size_t pos) {
  if (pos + 4 > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    const char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
    else return std::nullopt;
  }
  return value;
}


// Expects the opening quote at pos and leaves pos just past the closing one. Text that ends before
// that quote, or an unknown escape, gives nothing.
std::optional<std::string> string_at(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || text[pos] != '"') return std::nullopt;
  ++pos;
  std::string out;
  while (pos < text.size()) {
    const char c = text[pos++];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos >= text.size()) return std::nullopt;
    const char escape = text[pos++];
    switch (escape) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::optional<std::uint32_t> code = hex4(text, pos);
        if (!code) return std::nullopt;
        pos += 4;
        if (*code >= 0xD800 && *code < 0xDC00 && text.substr(pos).starts_with("\\u")) {
          const std::optional<std::uint32_t> low = hex4(text, pos + 2);
          if (low && *low >= 0xDC00 && *low < 0xE000) {
            code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
            pos += 6;
          }
        }
        append_utf8(out, *code);
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

// With a repeated key the first one wins. The pointer is into fields, so it lasts no longer than
// they do.
const std::string* JsonFields::operator[](std::string_view key) const {
  for (const auto& [k, value] : fields) {
    if (k == key) return &value;
  }
  return nullptr;
}

std::optional<JsonFields> read_json_line(std::string_view line) {
  std::size_t pos = 0;
  skip_space(line, pos);
  if (pos >= line.size() || line[pos] != '{') return std::nullopt;
  ++pos;
  JsonFields object;
  skip_space(line, pos);
  if (pos < line.size() && line[pos] == '}') return object;
  for (;;) {
    skip_space(line, pos);
    std::optional<std::string> key = string_at(line, pos);
    if (!key) return std::nullopt;
    skip_space(line, pos);
    if (pos >= line.size() || line[pos] != ':') return std::nullopt;
    ++pos;
    skip_space(line, pos);
    std::string value;
    if (pos < line.size() && line[pos] == '"') {
      std::optional<std::string> text = string_at(line, pos);
      if (!text) return std::nullopt;
      value = std::move(*text);
    } else {
      // Unquoted values stay text, so callers compare with "true" rather than a bool. An empty
      // value, or one that opens an object or array, refuses the line.
      const std::size_t start = pos;
      while (pos < line.size() && line[pos] != ',' && line[pos] != '}' && line[pos] != ' ') ++pos;
      value = std::string(line.substr(start, pos - start));
      if (value.empty() || value.front() == '{' || value.front() == '[') return std::nullopt;
    }
    object.fields.emplace_back(std::move(*key), std::move(value));
    skip_space(line, pos);
    if (pos >= line.size()) return std::nullopt;
    if (line[pos] == '}') return object;
    if (line[pos] != ',') return std::nullopt;
    ++pos;
  }
}

}  // namespace testrun
