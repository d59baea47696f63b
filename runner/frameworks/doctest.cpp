/*
 * Lists and runs the tests of a doctest executable, reading both the listing and the results from
 * its xml reporter. parse_listing() numbers the tests in listing order, and run() depends on those
 * positions: neighbours are picked by a range of places, other selections by a filter of names
 * from doctest_pattern(). Results come through progress(), which hands the xml stream reader the
 * dialect and verdict(); that function takes status and time from OverallResultsAsserts and builds
 * the message from the texts of failures().
 */
#include "runner/frameworks/doctest.hpp"

#include "runner/frameworks/xml_stream.hpp"

namespace testrun {
namespace {

// Without a filename the result is empty even if there is a line, so that no message starts with a
// bare number.
std::string location(const XmlElement& element) {
  const std::string* file = element.attribute("filename");
  const std::string* line = element.attribute("line");
  if (file == nullptr) return {};
  return *file + (line != nullptr ? ":" + *line : std::string()) + ": ";
}

// A missing child reads as empty text, so callers need no check of their own.
std::string text_of(const XmlElement* element) {
  return element == nullptr ? std::string() : std::string(trimmed(element->text));
}

// Looks at direct children only, each giving a line such as "  logged: i := 3". An Info that is a
// leaf of its own is no failure and gets an empty entry in failures().
std::string logged(const XmlElement& element) {
  std::string infos;
  for (const XmlElement& child : element.children) {
    if (child.name == "Info") infos += "\n  logged: " + text_of(&child);
  }
  return infos;
}

// The stream reader and failures() are given this same dialect, so that both go by the same
// leaves.
const XmlCaseStream::Dialect& dialect() {
  static const XmlCaseStream::Dialect doctest{
      .case_tag = "TestCase",
      .containers = {"SubCase"},
      .leaves = {"Expression", "Exception", "Message", "Info", "OverallResultsAsserts"},
      .newline_before_next_tag = false};
  return doctest;
}

// Each leaf's failure as doctest's console words it (empty for a leaf that is none). Warnings
// do not fail a test and are left out.
std::vector<std::string> failures(const XmlElement& element) {
  std::vector<std::string> texts;
  for_each_leaf(element, dialect(), [&](const XmlElement& leaf) {
    std::string text;
    if (leaf.name == "Expression") {
      const std::string* success = leaf.attribute("success");
      const std::string* type_attribute = leaf.attribute("type");
      const std::string type = type_attribute != nullptr ? *type_attribute : std::string();
      // Types carry suffixes, as in WARN_EQ or REQUIRE_THROWS, so they are told apart by prefix.
      // Without a success attribute the check counts as failed.
      if ((success == nullptr || *success != "true") && !type.starts_with("WARN")) {
        const char* severity = type.starts_with("REQUIRE") ? "FATAL ERROR" : "ERROR";
        text = location(leaf) + severity + ": " + type + "( " + text_of(leaf.child("Original")) + " ) is NOT correct!";
        if (const XmlElement* expanded = leaf.child("Expanded")) {
          text += "\n  values: " + type + "( " + text_of(expanded) + " )";
        }
        // An Exception inside an Expression belongs to that check; one that is a leaf of its own,
        // in the branch below, is reported for the test case as a whole.
        if (const XmlElement* thrown = leaf.child("Exception")) text += "\n  threw: " + text_of(thrown);
        text += logged(leaf);
      }
    } else if (leaf.name == "Exception") {
      const std::string* crash = leaf.attribute("crash");
      const bool crashed = crash != nullptr && *crash == "true";
      text = std::string(crashed ? "test case CRASHED: " : "test case THREW exception: ") + text_of(&leaf);
    } else if (leaf.name == "Message") {
      const std::string* type = leaf.attribute("type");
      // A message without a type is treated like a warning: its entry stays empty.
      if (type != nullptr && *type != "WARNING") {
        text = location(leaf) + *type + ": " + text_of(leaf.child("Text")) + logged(leaf);
      }
    }
    // Pushed even when empty: interleave() receives this list together with the event's marks, and
    // a gap would shift the later texts.
    texts.push_back(std::move(text));
  });
  return texts;
}

// Name and output are taken from `event` first, so the result has them even when the element could
// not be read.
ReportedTest verdict(const XmlElement* element, XmlCaseStream::Event& event) {
  ReportedTest test{.name = std::move(event.name), .status = ReportedStatus::failed, .message = {},
                    .output = std::move(event.output), .time = std::nullopt};
  const XmlElement* overall = element != nullptr ? element->child("OverallResultsAsserts") : nullptr;
  if (element == nullptr || overall == nullptr) {
    test.message = "the xml reporter's test case could not be read";
    return test;
  }
  const std::string* success = overall->attribute("test_case_success");
  // The reporter's word decides, not the texts: a test may fail without a failing leaf, and its
  // message is then empty.
  test.status = success != nullptr && *success == "true" ? ReportedStatus::passed : ReportedStatus::failed;
  test.time = seconds_value(overall->attribute("duration"));
  const std::vector<std::string> texts = failures(*element);
  for (const std::string& text : texts) {
    if (text.empty()) continue;
    if (!test.message.empty()) test.message += '\n';
    test.message += text;
  }
  test.output = interleave(test.output, event.marks, texts);
  return test;
}

}  // namespace

FrameworkCommand DoctestFramework::probe() const { return {{"--help"}}; }

bool DoctestFramework::recognises(std::string_view probe_output) const {
  return probe_output.find("[doctest] doctest version is \"") != std::string_view::npos &&
         probe_output.find("--list-test-cases") != std::string_view::npos;
}

FrameworkCommand DoctestFramework::list() const {
  // Skipped tests have to be in the listing, both to be shown as disabled and because run() counts
  // places with them included.
  return {{"--list-test-cases", "--reporters=xml", "--no-skip=true", "--no-colors=true"}};
}

Listing DoctestFramework::parse_listing(std::string_view output) const {
  Listing listing;
  // Whatever the program printed before the document is not the listing.
  const std::size_t start = output.find("<?xml");
  // Without an xml declaration the whole output is tried, and text that is no doctest document
  // ends in the error below.
  const std::optional<XmlElement> root =
      read_xml(start == std::string_view::npos ? output : output.substr(start));
  if (!root || root->name != "doctest") {
    listing.error = "no test listing of doctest's xml reporter";
    return listing;
  }
  for (const XmlElement& test : root->children) {
    const std::string* name = test.attribute("name");
    if (test.name != "TestCase" || name == nullptr) continue;
    const std::string* file = test.attribute("filename");
    const std::string* skipped = test.attribute("skipped");
    // The size before the push is the test's place, 0 for the first.
    listing.tests.push_back({*name, file != nullptr ? *file : std::string(), *name,
                             skipped != nullptr && *skipped == "true", {}, listing.tests.size()});
  }
  return listing;
}

// "a*b,c" becomes "a?b\,c": the comma is escaped because run() joins patterns with bare ones.
std::string doctest_pattern(std::string_view name) {
  std::string pattern;
  pattern.reserve(name.size() + 4);
  for (const char c : name) {
    if (c == '*' || c == '?') {
      pattern += '?';
      continue;
    }
    if (c == ',' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// doctest matches every test against every pattern of a filter, so that a batch of a large
// executable spent most of its time there: tests side by side in the listing are taken by their
// places instead, which the listing counts as a run without filters does (skipped tests too).
FrameworkCommand DoctestFramework::run(std::span<const ListedTest* const> tests, bool run_disabled,
                                       const std::string& /*report_path*/) const {
  // Without --no-skipped-summary the reporter writes an element for every test the run leaves
  // out: a process for one test of 10,000 wrote 1.2 MB.
  FrameworkCommand command{{"--reporters=xml", "--case-sensitive=true", "--duration=true", "--no-colors=true",
                            "--no-skipped-summary=true"}};
  // One test alone goes by name. With more, the loop stops at the first break in the sequence:
  // places 4, 5, 6 form a range; 4, 6 do not, nor do 5, 4.
  bool side_by_side = tests.size() > 1;
  for (std::size_t i = 1; side_by_side && i < tests.size(); ++i) {
    side_by_side = tests[i]->position == tests[i - 1]->position + 1;
  }
  if (side_by_side) {
    // Places were counted with skipped tests present, so they must be present here too, whatever
    // run_disabled says. No other test slips in, as the range has no gaps.
    command.arguments.push_back("--no-skip=true");
    // doctest counts from 1 and includes both ends: places 4 to 6 become --first=5 and --last=7.
    command.arguments.push_back("--first=" + std::to_string(tests.front()->position + 1));
    command.arguments.push_back("--last=" + std::to_string(tests.back()->position + 1));
    return command;
  }
  std::string filter = "--test-case=";
  for (std::size_t i = 0; i < tests.size(); ++i) {
    if (i != 0) filter += ',';
    filter += doctest_pattern(tests[i]->name);
  }
  command.arguments.push_back(std::move(filter));
  // A filter alone leaves out a test marked skip even when it names it.
  if (run_disabled) command.arguments.emplace_back("--no-skip=true");
  return command;
}

std::unique_ptr<ProgressReader> DoctestFramework::progress() const { return xml_progress(dialect(), verdict); }

}  // namespace testrun
