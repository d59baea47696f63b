#pragma once

#include <string>
#include <string_view>

namespace testrun {

// JSON string contents: control bytes, DEL, the double quote and the backslash escaped; every
// other byte (all of 0x80 and above) copied unchanged.
std::string escape_json(std::string_view text);

// Captured output as CDATA sections: invalid UTF-8 replaced, "]]>" and "<?" split across
// sections, and each line feed written as a character reference between sections.
std::string to_cdata(std::string_view output);

// An XML attribute value that can never break the document: the markup characters and line
// breaks as references, other control characters XML forbids (and invalid UTF-8) as U+FFFD.
std::string escape_xml_attribute(std::string_view text);

// A name for a line-oriented record (console, log file): control characters written as visible
// escapes (\n, \r, \t, \0, else \u{XX}), so the record keeps to its one line.
std::string one_line(std::string_view text);

}  // namespace testrun
