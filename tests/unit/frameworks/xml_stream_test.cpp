/*
 * Feeds handwritten reports to XmlCaseStream and checks which events come out and which text is
 * credited to the test. A helper cuts a report into pieces of a chosen size, so one text can be
 * read byte by byte or whole against the same expectation. The second test instead keeps its
 * reader alive, to ask it for the output of a case that has not ended.
 */
#include <gtest/gtest.h>

#include "runner/frameworks/xml_stream.hpp"

namespace {

using testrun::XmlCaseStream;
using Kind = XmlCaseStream::Event::Kind;

// The two lists name tags that may be the reporter's; a tag in neither, such as `<b>`, is printed
// output.
const XmlCaseStream::Dialect lazy{"TestCase", {"Section"}, {"Expression", "OverallResult"}, true};
const XmlCaseStream::Dialect prompt{"TestCase", {"SubCase"}, {"Expression", "OverallResultsAsserts"}, false};

std::vector<XmlCaseStream::Event> read(const XmlCaseStream::Dialect& dialect, std::string_view stream,
                                       std::size_t piece) {
  XmlCaseStream reader(dialect);
  std::vector<XmlCaseStream::Event> events;
  // A piece of 0 would loop forever; the last piece may be shorter, as substr stops at the end.
  for (std::size_t at = 0; at < stream.size(); at += piece) reader.feed(stream.substr(at, piece), events);
  return events;
}

// A section's output is the test's; a tag split over lines, a '>' in a value and a printed tag
// at another depth are the reporter's only where they are.
TEST(XmlCaseStream, TellsTheTestsOutputFromTheReportersTagsAtEveryDepth) {
  const std::string stream =
      "<Catch>\n"
      "    <TestCase name=\"a &gt; b\" line=\"1\">\n"
      "<b>bold</b>\n"
      "      <Section name=\"x > y\" line=\"2\">\n"
      "in section\n"
      "      <Expression success=\"false\">not at the section's depth\n"
      "        <Expression success=\"false\" note=\"two\n"
      "lines\">\n"
      "          1 &lt; 2\n"
      "        </Expression>after\n"
      "\n"
      "      </Section>\n"
      "      <OverallResult success=\"false\"/>\n"
      "    </TestCase>\n"
      "</Catch>\n";
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, stream.size()}) {
    const std::vector<XmlCaseStream::Event> events = read(lazy, stream, piece);
    ASSERT_EQ(events.size(), 2u) << piece;
    EXPECT_EQ(events[0].kind, Kind::started);
    EXPECT_EQ(events[0].name, "a > b");
    EXPECT_EQ(events[1].kind, Kind::finished);
    // The Expression indented by six spaces is as shallow as its Section, so it stays in the
    // output; the one at eight is removed with its content, while `after` behind its end tag is
    // kept.
    EXPECT_EQ(events[1].output,
              "<b>bold</b>\nin section\n      <Expression success=\"false\">not at the section's depth\nafter\n")
        << piece;
    const std::optional<testrun::XmlElement> element = testrun::read_xml(events[1].element);
    ASSERT_TRUE(element.has_value()) << events[1].element;
    ASSERT_NE(element->child("Section"), nullptr);
    ASSERT_NE(element->child("Section")->child("Expression"), nullptr);
    EXPECT_EQ(*element->child("Section")->child("Expression")->attribute("note"), "two\nlines");
    EXPECT_NE(element->child("OverallResult"), nullptr);
  }
}

TEST(XmlCaseStream, ACaseClosedAsItOpensDidNotRunAndAnUnfinishedOneKeepsItsOutput) {
  XmlCaseStream reader(prompt);
  std::vector<XmlCaseStream::Event> events;
  reader.feed(
      "  <TestSuite>\n"
      "    <TestCase name=\"left out\" skipped=\"true\"/>\n"
      "    <TestCase name=\"runs\">\n"
      "      <SubCase name=\"inner\">\n"
      "printed\n"
      "      </SubCase>\n"
      "last line",
      events);
  // The skipped case yields no event, so the only one is the start of `runs`.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "runs");
  EXPECT_EQ(reader.unfinished_output(), "printed\nlast line");
  // The first call handed the output over, so a second finds nothing.
  EXPECT_EQ(reader.unfinished_output(), "");
}

}  // namespace
