/*
 * Lists and runs the tests of a Catch2 v2 executable and turns its xml reporter's stream into
 * results. Names read by parse_listing() go back to the program through run(), escaped by
 * catch2_filter(). For results, progress() gives the xml stream reader two things from here: the
 * dialect, which says which elements matter, and verdict(), which makes a ReportedTest of one test
 * case element. verdict() takes status and time from OverallResult and builds the message from the
 * texts of failures().
 */
#include "runner/frameworks/catch2.hpp"

#include "runner/frameworks/xml_stream.hpp"

namespace testrun {
namespace {

// Settings that make a Catch2 program under a build engine write its own report or run a shard.
const std::vector<std::string>& own_settings() {
  // Passed by list() and run() alike, so that both commands see the same tests whatever a build
  // engine has set.
  static const std::vector<std::string> names = {"BAZEL_TEST", "XML_OUTPUT_FILE", "TEST_SHARD_INDEX",
                                                 "TEST_TOTAL_SHARDS", "TEST_SHARD_STATUS_FILE",
                                                 "TESTBRIDGE_TEST_ONLY"};
  return names;
}

std::string location(const XmlElement& element) {
  const std::string* file = element.attribute("filename");
  const std::string* line = element.attribute("line");
  if (file == nullptr) return {};
  return *file + (line != nullptr ? ":" + *line : std::string()) + ": ";
}

// Takes null so that the result of child() can be passed in unchecked: a missing element reads as
// empty text.
std::string text_of(const XmlElement* element) {
  return element == nullptr ? std::string() : std::string(trimmed(element->text));
}

// Shared by the stream reader and failures(), so that both go by the same leaves. Names without a
// branch in failures(), such as Warning or BenchmarkResults, still take up an entry in its list.
const XmlCaseStream::Dialect& dialect() {
  static const XmlCaseStream::Dialect catch2{
      .case_tag = "TestCase",
      .containers = {"Section"},
      .leaves = {"Expression", "Exception", "Failure", "FatalErrorCondition", "Info", "Warning", "OverallResult",
                 "OverallResults", "BenchmarkResults"},
      .newline_before_next_tag = true};
  return catch2;
}

// Each leaf's failure as Catch2's console words it (empty for a leaf that is none), with the
// messages of the Info elements before it.
std::vector<std::string> failures(const XmlElement& element) {
  std::vector<std::string> texts;
  std::string infos;
  for_each_leaf(element, dialect(), [&](const XmlElement& leaf) {
    std::string body;
    if (leaf.name == "Info") {
      infos += "\nwith message:\n  " + text_of(&leaf);
    } else if (leaf.name == "Expression") {
      const std::string* success = leaf.attribute("success");
      // Success must be spelled "true"; without the attribute the expression counts as failed.
      if (success == nullptr || *success != "true") {
        const std::string* type = leaf.attribute("type");
        const std::string original = text_of(leaf.child("Original"));
        const std::string expanded = text_of(leaf.child("Expanded"));
        body = "  " + (type != nullptr ? *type : std::string()) + "( " + original + " )";
        // With type REQUIRE, original "a == b" and expanded "1 == 2" the body is "  REQUIRE( a ==
        // b )", then "with expansion:" and "  1 == 2". An expansion equal to the original adds
        // nothing and is dropped.
        if (!expanded.empty() && expanded != original) body += "\nwith expansion:\n  " + expanded;
      }
    } else if (leaf.name == "Exception") {
      body = "due to unexpected exception with message:\n  " + text_of(&leaf);
    } else if (leaf.name == "Failure") {
      body = "explicitly with message:\n  " + text_of(&leaf);
    } else if (leaf.name == "FatalErrorCondition") {
      body = "due to a fatal error condition:\n  " + text_of(&leaf);
    }
    // Info leaves and passed expressions come here too. The list needs one entry for each leaf,
    // since verdict() hands it to interleave() next to the event's marks, and a missing entry
    // would shift the later ones.
    if (body.empty()) {
      texts.emplace_back();
      return;
    }
    texts.push_back(location(leaf) + "FAILED:\n" + body + infos);
    // Collected messages go with the first failure after them and are not repeated on the next
    // one.
    infos.clear();
  });
  return texts;
}

// What the reporter captured of a stream: Catch2 writes it trimmed.
void append_captured(const XmlElement* captured, std::string& output) {
  const std::string text = text_of(captured);
  if (!text.empty()) output += text + "\n";
}

// Starts from failed, and a missing element, OverallResult or success attribute leaves it so: a
// test case that breaks off cannot count as passed.
ReportedTest verdict(const XmlElement* element, XmlCaseStream::Event& event) {
  ReportedTest test{.name = std::move(event.name), .status = ReportedStatus::failed, .message = {},
                    .output = std::move(event.output), .time = std::nullopt};
  const XmlElement* overall = element != nullptr ? element->child("OverallResult") : nullptr;
  if (element == nullptr || overall == nullptr) {
    test.message = "the xml reporter's test case could not be read";
    return test;
  }
  const std::string* success = overall->attribute("success");
  test.status = success != nullptr && *success == "true" ? ReportedStatus::passed : ReportedStatus::failed;
  test.time = seconds_value(overall->attribute("durationInSeconds"));
  const std::vector<std::string> texts = failures(*element);
  for (const std::string& text : texts) {
    // Empty entries are skipped for the message only; interleave() below still gets the full list.
    if (text.empty()) continue;
    if (!test.message.empty()) test.message += '\n';
    test.message += text;
  }
  // Where in the test the standard streams were written is not known: before its failures, as
  // most tests print before they check.
  std::string output;
  append_captured(overall->child("StdOut"), output);
  append_captured(overall->child("StdErr"), output);
  test.output = output + interleave(test.output, event.marks, texts);
  return test;
}

}  // namespace

FrameworkCommand Catch2Framework::probe() const { return {{"--help"}}; }

// Asks for the listing option besides the version line, since list() depends on it.
bool Catch2Framework::recognises(std::string_view probe_output) const {
  return (probe_output.starts_with("\nCatch v2.") || probe_output.find("\nCatch v2.") != std::string_view::npos) &&
         probe_output.find("--list-test-names-only") != std::string_view::npos;
}

FrameworkCommand Catch2Framework::list() const { return {{"--list-test-names-only"}, {}, own_settings()}; }

Listing Catch2Framework::parse_listing(std::string_view output) const {
  Listing listing;
  while (!output.empty()) {
    // A last line without a line feed gives npos: substr() then takes all that is left, and the
    // emptied `output` ends the loop.
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    // A name that begins with '#' is listed in quotes, which would read as a tag otherwise.
    if (line.size() > 2 && line.starts_with("\"#") && line.ends_with('"')) line = line.substr(1, line.size() - 2);
    listing.tests.push_back({std::string(line), "global", std::string(line), false});
  }
  return listing;
}

// For build/unit_tests the result is "unit_tests.global"; a path without a slash is used whole.
std::string Catch2Framework::report_class(const ListedTest& test, std::string_view path) const {
  const std::size_t slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  return name.append(".").append(test.classname);
}

// Turns "a,b[c]" into "a\,b\[c\]". run() joins names with bare commas, so an unescaped one inside
// a name would split it in two.
std::string catch2_filter(std::string_view name) {
  std::string filter;
  filter.reserve(name.size() + 8);
  for (const char c : name) {
    if (c == '\\' || c == ',' || c == '[' || c == ']' || c == '"' || c == '~' || c == '*' || c == '#') filter += '\\';
    filter += c;
  }
  return filter;
}

FrameworkCommand Catch2Framework::run(std::span<const ListedTest* const> tests, bool /*run_disabled*/,
                                      const std::string& /*report_path*/) const {
  std::string filter;
  for (std::size_t i = 0; i < tests.size(); ++i) {
    if (i != 0) filter += ',';
    filter += catch2_filter(tests[i]->name);
  }
  // verdict() reads the xml reporter's elements, and durationInSeconds is among them only with
  // durations on.
  return {{"--reporter", "xml", "--durations", "yes", "--order", "decl", "--use-colour", "no", std::move(filter)},
          {},
          own_settings()};
}

std::unique_ptr<ProgressReader> Catch2Framework::progress() const { return xml_progress(dialect(), verdict); }

}  // namespace testrun
