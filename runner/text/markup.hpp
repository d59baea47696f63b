#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runner/text/byte_sink.hpp"

namespace testrun {

// JSON string contents: control bytes, DEL, the double quote and the backslash escaped; every
// other byte (all of 0x80 and above) copied unchanged.
std::string escape_json(std::string_view text);
// The same, written to `out`, allocating nothing.
void write_json_escaped(ByteSink& out, std::string_view text);

// Captured output as CDATA sections: invalid UTF-8 replaced, "]]>" and "<?" split across
// sections, and each line feed and carriage return written as a character reference between
// sections, so that the text reads back byte for byte.
std::string to_cdata(std::string_view output);

// An XML attribute value that can never break the document: the markup characters and line
// breaks as references, other control characters XML forbids (and invalid UTF-8) as U+FFFD.
std::string escape_xml_attribute(std::string_view text);

// to_cdata for a text that arrives in pieces, written to `out` as it goes with nothing
// allocated on the way, so that a crash path can escape what it has. A piece that ends inside
// a UTF-8 sequence has that sequence replaced, as the end of the whole text would.
class CdataWriter {
 public:
  explicit CdataWriter(ByteSink& out);  // opens the first section
  CdataWriter(const CdataWriter&) = delete;
  CdataWriter& operator=(const CdataWriter&) = delete;

  void write(std::string_view text);
  void finish();  // closes the last section; write nothing after it

 private:
  ByteSink& out_;
  bool in_section_ = true;      // no section is open after a line break until text comes
  std::size_t brackets_ = 0;    // "]" just written, counted up to two
  bool after_less_ = false;     // "<" just written
};

// escape_xml_attribute written to `out`, allocating nothing.
void write_xml_attribute(ByteSink& out, std::string_view text);

// A name for a line-oriented record (console, log file): control characters written as visible
// escapes (\n, \r, \t, \0, else \u{XX}), so the record keeps to its one line.
std::string one_line(std::string_view text);

// Appends the escape one_line uses for a control byte; false, appending nothing, for any other byte.
bool append_control_escape(std::string& out, char c);

}  // namespace testrun
