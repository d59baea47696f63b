// Escaped text is a valid JSON string body that reads back as the text itself.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "runner/text/markup.hpp"
#include "runner/text/utf8.hpp"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // the writer uses lower case only
}

// A strict reader of a JSON string body (without its quotes), for code points below 0x80 in
// \u escapes, which is all the writer produces.
std::optional<std::string> read_json_string(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c < 0x20 || c == '"' || c == 0x7F) return std::nullopt;
    if (c != '\\') {
      out += body[i];
      continue;
    }
    if (++i == body.size()) return std::nullopt;
    switch (body[i]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        if (i + 4 >= body.size() + 0 && i + 4 > body.size() - 1) return std::nullopt;
        int value = 0;
        for (int k = 1; k <= 4; ++k) {
          const int h = hex_value(body[i + k]);
          if (h < 0) return std::nullopt;
          value = value * 16 + h;
        }
        if (value >= 0x80) return std::nullopt;
        out += static_cast<char>(value);
        i += 4;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = testrun::replace_invalid_utf8(
      std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string escaped = testrun::escape_json(text);
  const std::optional<std::string> back = read_json_string(escaped);
  if (!back || *back != text) std::abort();
  return 0;
}
