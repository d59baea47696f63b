/*
 * Exercises the adapter for the project's own runner, whose listing and progress are JSON objects,
 * one to a line, and then the two small parsers for XML and JSON on their own. Captured output
 * goes through parse_listing and a progress reader. The parser tests pin down the decoding of
 * escapes and the rejection of malformed input, which must come back as an empty optional and not
 * as a partial result.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runner/frameworks/json_line.hpp"
#include "runner/frameworks/own_runner.hpp"
#include "runner/frameworks/xml_reading.hpp"

namespace {

using testrun::ListedTest;
using testrun::OwnRunnerFramework;
using testrun::ProgressEvent;
using testrun::ReportedStatus;

std::string captured(const std::string& name) {
  // Read as binary so that line feeds arrive as captured. A file that cannot be opened is recorded
  // as a failure and gives an empty string.
  std::ifstream in(std::string(SOURCE_DIR) + "/tests/unit/frameworks/captured/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(OwnRunnerAdapter, ListsTestsAndLeavesBenchmarksAndOtherOutputOut) {
  const testrun::Listing listing = OwnRunnerFramework().parse_listing(captured("own_list.txt"));
  EXPECT_EQ(listing.tests, (std::vector<ListedTest>{{"small::passes", "small", "passes", false},
                                                    {"small::then_passes", "small", "then_passes", false}}));
  // A name without "::" has no suite of its own and is put under "main", whereas small::passes
  // above is split at the separator. The ignore message is kept beside the disabled flag.
  EXPECT_EQ(OwnRunnerFramework()
                .parse_listing(R"({ "type": "test", "event": "discovered", "name": "top", "ignore": true, "ignore_message": "slow" })")
                .tests,
            (std::vector<ListedTest>{{"top", "main", "top", true, "slow"}}));
}

TEST(OwnRunnerAdapter, ReadsResultsFromTheEventStream) {
  const std::string stream = captured("own_run.txt");
  const auto reader = OwnRunnerFramework().progress();
  std::vector<ProgressEvent> events;
  // Three bytes at a time cut each event line many times, so the reader has to hold an incomplete
  // line until its line feed arrives.
  for (std::size_t at = 0; at < stream.size(); at += 3) reader->feed(std::string_view(stream).substr(at, 3), events);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].test.name, "optimistic_update_tests::optimistic_update_helpers_exist_and_compile");
  EXPECT_EQ(events[1].test.status, ReportedStatus::passed);
  EXPECT_EQ(events[3].test.name, "tests::dashboard_refresh_tests_ui_refresh_all_path");
  EXPECT_EQ(events[3].test.status, ReportedStatus::failed);
  EXPECT_NE(events[3].test.output.find("assertion failed: ui_receipt.succeeded\n"), std::string::npos);
  // The failure notice's message, for a document's failure element.
  EXPECT_EQ(events[3].test.message, "assertion failed: ui_receipt.succeeded");
  EXPECT_EQ(reader->unfinished_output(), "");
}

TEST(OwnRunnerAdapter, RunsNamesExactlyEvenWhenTheyLookLikeOptions) {
  const ListedTest odd{"--help", "main", "--help", false};
  const ListedTest* one[] = {&odd};
  const std::vector<std::string> arguments = OwnRunnerFramework().run(one, false, "").arguments;
  // Guards the subtraction below, which would wrap round on an unsigned size smaller than 2.
  ASSERT_GE(arguments.size(), 2u);
  // The "--" ends the options, so a test named --help is taken as a name and does not print the
  // help.
  EXPECT_EQ(arguments[arguments.size() - 2], "--");
  EXPECT_EQ(arguments.back(), "--help");
}

TEST(MarkupReading, UnescapesReferencesAndKeepsUnknownOnes) {
  // References may be hexadecimal or decimal and decode to UTF-8: E9 takes two bytes and 1F600
  // takes four. An unknown entity or a lone ampersand is kept as written, so no text is lost.
  const std::pair<std::string, std::string> cases[] = {
      {"a&amp;b&lt;c&gt;&quot;&apos;", "a&b<c>\"'"},
      {"line&#x0A;next&#10;", "line\nnext\n"},
      {"&#x00E9;&#x1F600;", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"&unknown; & alone", "&unknown; & alone"},
  };
  for (const auto& [escaped, plain] : cases) EXPECT_EQ(testrun::xml_unescape(escaped), plain) << escaped;
  const auto root = testrun::read_xml(R"(<?xml version="1.0"?><!-- c --><a x='1'><b y="&lt;"/>t<![CDATA[<raw>]]></a>)");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root->attribute("x"), "1");
  EXPECT_EQ(*root->child("b")->attribute("y"), "<");
  // The text before the CDATA section and its content are joined, and the markup inside it stays
  // literal.
  EXPECT_EQ(root->text, "t<raw>");
  EXPECT_FALSE(testrun::read_xml("<a><b></a").has_value());
}

TEST(JsonLineReading, ReadsFlatObjectsOnly) {
  const auto object = testrun::read_json_line(R"({ "s": "a\"b\\n\n\u00e9\ud83d\ude00", "n": 12, "t": true })");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(*(*object)["s"], "a\"b\\n\n\xC3\xA9\xF0\x9F\x98\x80");
  // Numbers and booleans come back as their text, so callers convert them themselves.
  EXPECT_EQ(*(*object)["n"], "12");
  EXPECT_EQ(*(*object)["t"], "true");
  EXPECT_EQ((*object)["missing"], nullptr);
  // In turn: an empty line, plain text, a nested object, an unclosed string and a missing colon.
  for (const char* bad : {"", "not json", R"({"a": {"b": 1}})", R"({"a": "open)", R"({"a" 1})"}) {
    EXPECT_FALSE(testrun::read_json_line(bad).has_value()) << bad;
  }
}

}  // namespace
