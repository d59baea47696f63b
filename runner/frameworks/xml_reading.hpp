#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testrun {

// Just enough XML for the report files test executables write: elements with their
// attributes and text, comments, CDATA and the standard entities. Not a validating reader.
struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // values unescaped
  std::string text;  // character data directly inside, CDATA included, unescaped
  std::vector<XmlElement> children;

  const std::string* attribute(std::string_view key) const;
  // The first child named `child_name`, or none.
  const XmlElement* child(std::string_view child_name) const;
};

// The document's root element, or nothing when `document` is not well formed enough to read.
std::optional<XmlElement> read_xml(std::string_view document);

// `text` with entity and character references replaced; an unknown reference stays as written.
std::string xml_unescape(std::string_view text);

}  // namespace testrun
