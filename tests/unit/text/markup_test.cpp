#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/text/markup.hpp"

namespace testrun {
namespace {

TEST(EscapeJson, EveryReplacedByteClass) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"\\\t\x01\xC3\xA9", "\\\"\\\\\\t\\u0001\xC3\xA9"},
      {std::string("\x00\x07", 2), "\\u0000\\u0007"},
      {"\b\t\n\v\f\r", "\\b\\t\\n\\u000b\\f\\r"},
      {"\x0E\x1A\x1F", "\\u000e\\u001a\\u001f"},
      {"\x7F", "\\u007f"},
      // Slash, space, printable text and bytes of 0x80 and above pass unchanged.
      {"a/b ~\x80\xFF", "a/b ~\x80\xFF"},
      {"", ""},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(escape_json(input), output);
}

TEST(ToCdata, SplitsMarkupAndLineFeeds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
      {"x<?y", "<![CDATA[x<]]><![CDATA[?y]]>"},
      {"1\n\n2", "<![CDATA[1]]>&#xA;&#xA;<![CDATA[2]]>"},
      {"\nx\n", "<![CDATA[]]>&#xA;<![CDATA[x]]>&#xA;<![CDATA[]]>"},
      {"a\r\nb", "<![CDATA[a]]>&#xD;&#xA;<![CDATA[b]]>"},
      {"\r", "<![CDATA[]]>&#xD;<![CDATA[]]>"},
      {"", "<![CDATA[]]>"},
      {"\xFF", "<![CDATA[\xEF\xBF\xBD]]>"},
      // Found by fuzzing: text holding a section opener before a line feed stays intact.
      {"<![CDATA[\n", "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[]]>"},
      // Characters XML forbids would make the document unreadable.
      {"bell\x07\x01", "<![CDATA[bell\xEF\xBF\xBD\xEF\xBF\xBD]]>"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(to_cdata(input), output);
}

// What a crash path escapes arrives in pieces (the captured output, then the notice): split
// anywhere between characters, the sections come out as for the whole text.
TEST(CdataWriter, PiecesGiveTheSectionsOfTheWholeText) {
  const std::vector<std::string> texts = {
      "a]]>b", "]]]>", "x<?y", "1\n\n2", "\nx\n", "<![CDATA[\n", "bell\x07\xC3\xA9\n", "",
      "out\n\nthread 't' (7) panicked at a.cpp:1:2:\nfatal signal: Aborted\n",
  };
  for (const std::string& text : texts) {
    for (std::size_t split = 0; split <= text.size(); ++split) {
      const std::string_view first = std::string_view(text).substr(0, split);
      if (split < text.size() && (static_cast<unsigned char>(text[split]) & 0xC0) == 0x80) continue;
      std::string out;
      StringSink sink(out);
      CdataWriter cdata(sink);
      cdata.write(first);
      cdata.write(std::string_view(text).substr(split));
      cdata.finish();
      EXPECT_EQ(out, to_cdata(text)) << "split at " << split << " of \"" << text << "\"";
    }
  }
  // A piece cut inside a character: the cut sequence is replaced, the rest goes on.
  std::string out;
  StringSink sink(out);
  CdataWriter cdata(sink);
  cdata.write("\xC3");
  cdata.write("\n]]>");
  cdata.finish();
  EXPECT_EQ(out, "<![CDATA[\xEF\xBF\xBD]]>&#xA;<![CDATA[]]]]><![CDATA[>]]>");
}

// The character data an XML reader gets from a run of CDATA sections and line-break
// references, with the reader's end-of-line handling (CR LF and a lone CR become LF inside a
// section); nullopt for anything else, or for a section holding "]]>" or "<?".
std::optional<std::string> read_back(std::string_view doc) {
  std::string text;
  while (!doc.empty()) {
    if (doc.starts_with("&#xA;")) {
      text += '\n';
      doc.remove_prefix(5);
    } else if (doc.starts_with("&#xD;")) {
      text += '\r';
      doc.remove_prefix(5);
    } else if (doc.starts_with("<![CDATA[")) {
      doc.remove_prefix(9);
      const std::size_t end = doc.find("]]>");
      if (end == std::string_view::npos) return std::nullopt;
      const std::string_view section = doc.substr(0, end);
      if (section.find("<?") != std::string_view::npos) return std::nullopt;
      for (std::size_t i = 0; i < section.size(); ++i) {
        if (section[i] != '\r') {
          text += section[i];
        } else if (i + 1 == section.size() || section[i + 1] != '\n') {
          text += '\n';
        }
      }
      doc.remove_prefix(end + 3);
    } else {
      return std::nullopt;
    }
  }
  return text;
}

// Whole or cut anywhere between characters, valid text reads back byte for byte.
TEST(CdataWriter, ReadsBackAsWritten) {
  const std::vector<std::string> texts = {
      "]]>",  "]]]>", "]]]]>", "a]]]>b]]]]>c", "]]\n>", "<?", "<<??", "]<?]]>",
      "windows line\r\n", "bare\rreturn\r", "\r\r\n\n", "\n]]\r>", "\xC3\xA9\r\n",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(read_back(to_cdata(text)), text) << to_cdata(text);
    for (std::size_t split = 0; split <= text.size(); ++split) {
      if (split < text.size() && (static_cast<unsigned char>(text[split]) & 0xC0) == 0x80) continue;
      std::string out;
      StringSink sink(out);
      CdataWriter cdata(sink);
      cdata.write(std::string_view(text).substr(0, split));
      cdata.write(std::string_view(text).substr(split));
      cdata.finish();
      EXPECT_EQ(read_back(out), text) << "split at " << split << ": " << out;
    }
  }
}

// A crash path's buffer: small writes wait, a full buffer goes out in one write, a write larger
// than the buffer goes straight through.
TEST(BufferedSink, WritesWholeBlocks) {
  struct Recorder final : ByteSink {
    std::vector<std::string> writes;
    void write(std::string_view bytes) override { writes.emplace_back(bytes); }
  } next;
  char memory[4];
  BufferedSink sink(memory, next);
  sink.write("ab");
  sink.write("c");
  EXPECT_TRUE(next.writes.empty());
  sink.write("de");
  sink.write("fghij");
  sink.write("k");
  sink.flush();
  sink.flush();
  EXPECT_EQ(next.writes, (std::vector<std::string>{"abc", "de", "fghij", "k"}));
}

TEST(EscapeXmlAttribute, MarkupBreaksAndForbiddenCharacters) {
  const std::string R = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tests::plain_name", "tests::plain_name"},
      {"<a & \"b\">'", "&lt;a &amp; &quot;b&quot;&gt;'"},
      {"l1\nl2\r\t", "l1&#xA;l2&#xD;&#x9;"},
      {std::string("\x00\x01\x1F", 3), R + R + R},
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", R + R + R},
      {"\xC3\xA9\xFF", "\xC3\xA9" + R},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(escape_xml_attribute(input), output);
}

}  // namespace
}  // namespace testrun
