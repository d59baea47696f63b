// CDATA output holds no line break (a reader would turn a carriage return into a line feed), is
// nothing but CDATA sections and line-break references, and reads back as the output with
// invalid UTF-8 and the characters XML forbids replaced.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "runner/text/markup.hpp"
#include "runner/text/utf8.hpp"

namespace {

std::optional<std::string> read_character_data(std::string_view xml) {
  constexpr std::string_view open = "<![CDATA[", close = "]]>", line_feed = "&#xA;",
                             carriage_return = "&#xD;";
  std::string out;
  while (!xml.empty()) {
    if (xml.starts_with(line_feed)) {
      out += '\n';
      xml.remove_prefix(line_feed.size());
    } else if (xml.starts_with(carriage_return)) {
      out += '\r';
      xml.remove_prefix(carriage_return.size());
    } else if (xml.starts_with(open)) {
      xml.remove_prefix(open.size());
      const std::size_t end = xml.find(close);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(xml.substr(0, end));
      xml.remove_prefix(end + close.size());
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// What the document may carry of the output: valid UTF-8 without the characters XML forbids.
std::string xml_text(std::string_view output) {
  const std::string valid = testrun::replace_invalid_utf8(output);
  std::string out;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto b = static_cast<unsigned char>(valid[i]);
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
      out += "\xEF\xBF\xBD";
    } else if (valid.compare(i, 3, "\xEF\xBF\xBE") == 0 || valid.compare(i, 3, "\xEF\xBF\xBF") == 0) {
      out += "\xEF\xBF\xBD";
      i += 2;
    } else {
      out += valid[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  const std::string cdata = testrun::to_cdata(output);
  if (cdata.find_first_of("\r\n") != std::string::npos) std::abort();
  if (!cdata.starts_with("<![CDATA[") || !cdata.ends_with("]]>")) std::abort();
  const std::optional<std::string> back = read_character_data(cdata);
  if (!back || *back != xml_text(output)) std::abort();
  return 0;
}
