/*
 * Lists and runs the tests of a GoogleTest executable and reads how they went, first from the
 * console, then from the xml report. The names "Suite.Test" built by parse_listing() tie the parts
 * together: run() joins them into a filter, GoogleTestProgress expects them after the console's
 * markers, and read_report() looks results up by them. The progress reader is a small state
 * machine: between tests it drops lines, inside one it collects output until the matching end
 * line. The report refines times and messages only; the status stays as the console gave it.
 */
#include "runner/frameworks/googletest.hpp"

#include <charconv>

#include "runner/frameworks/xml_reading.hpp"

namespace testrun {
namespace {

// Settings of GoogleTest's own that would change what a process runs or prints.
const std::vector<std::string>& own_settings() {
  // The progress reader depends on some of these being gone: GTEST_BRIEF, for one, would suppress
  // the lines that mark a test's start.
  static const std::vector<std::string> names = {
      "GTEST_FILTER",       "GTEST_ALSO_RUN_DISABLED_TESTS", "GTEST_REPEAT",      "GTEST_SHUFFLE",
      "GTEST_RANDOM_SEED",  "GTEST_TOTAL_SHARDS",            "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE",
      "GTEST_OUTPUT",       "GTEST_BRIEF",                   "GTEST_COLOR",       "GTEST_PRINT_TIME",
      "GTEST_FAIL_FAST",    "GTEST_BREAK_ON_FAILURE",        "GTEST_THROW_ON_FAILURE",
      "GTEST_CATCH_EXCEPTIONS", "GTEST_LIST_TESTS"};
  return names;
}

// Cuts the parameter note the listing adds: "Adds/0  # GetParam() = 5" gives "Adds/0". Blanks and
// a carriage return at the end go too, since names are later compared exactly.
std::string_view without_comment(std::string_view line) {
  const std::size_t comment = line.find("  #");
  if (comment != std::string_view::npos) line = line.substr(0, comment);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool disabled_name(std::string_view part) { return part.starts_with("DISABLED_"); }

// The test's name follows directly, so the blank at the end belongs to the marker.
constexpr std::string_view run_marker = "[ RUN      ] ";

struct EndMarker {
  std::string_view text;
  ReportedStatus status;
};
constexpr EndMarker end_markers[] = {
    {"[       OK ] ", ReportedStatus::passed},
    {"[  FAILED  ] ", ReportedStatus::failed},
    {"[  SKIPPED ] ", ReportedStatus::skipped},
};

// "(12 ms)" at the end of an end line; none where time printing is off.
std::optional<std::chrono::nanoseconds> console_time(std::string_view rest) {
  // " (12 ms)" loses its last four characters, and what follows the last '(' is "12". Searching
  // from the back passes over brackets in a parameter's text. The digits must fill the whole
  // bracket, or there is no time.
  if (!rest.ends_with(" ms)")) return std::nullopt;
  rest.remove_suffix(4);
  const std::size_t open = rest.rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view digits = rest.substr(open + 1);
  long long ms = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

// The console's message: from the first line GoogleTest ends with `marker` (": Failure",
// ": Skipped") to the end of the test's output, as its report file words it. The report file,
// where there is one, has it more exactly: without what the test printed after it.
std::string console_message(std::string_view output, std::string_view marker) {
  // For the lines "start", "a.cpp:5: Failure", "Expected: 1" the message is "a.cpp:5" and
  // "Expected: 1": the marker is cut, and so is what came before its line.
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t end = std::min(output.find('\n', start), output.size());
    const std::string_view line = output.substr(start, end - start);
    if (line.ends_with(marker)) {
      std::string message(line.substr(0, line.size() - marker.size()));
      if (end < output.size()) message.append("\n").append(output.substr(end + 1));
      while (!message.empty() && message.back() == '\n') message.pop_back();
      return message;
    }
    start = end + 1;
  }
  return {};
}

// Bytes wait in pending_ until their line is complete; line() then starts a test, ends it, adds to
// its output or drops the line, depending on whether current_ has a value.
class GoogleTestProgress final : public ProgressReader {
 public:
  void feed(std::string_view bytes, std::vector<ProgressEvent>& events) override {
    pending_.append(bytes);
    std::size_t start = 0;
    for (std::size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
      // The view includes the line feed and points into pending_, so nothing may be erased before
      // the loop is over.
      line(std::string_view(pending_).substr(start, end + 1 - start), events);
      start = end + 1;
    }
    pending_.erase(0, start);
  }

  std::string unfinished_output() override {
    // While a test runs, the incomplete line in pending_ is its output as well. Resetting current_
    // makes a second call return nothing.
    if (!current_) return {};
    std::string output = std::move(output_);
    output += pending_;
    pending_.clear();
    current_.reset();
    return output;
  }

 private:
  void line(std::string_view text, std::vector<ProgressEvent>& events) {
    std::string_view bare = text;
    // feed() passes complete lines only, so there is a line feed to remove. `text` keeps its line
    // ending for the output.
    bare.remove_suffix(1);
    if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
    // Between tests everything but a start line is dropped, including the closing summary, which
    // repeats the [  FAILED  ] lines.
    if (!current_) {
      if (bare.starts_with(run_marker)) {
        current_ = std::string(bare.substr(run_marker.size()));
        output_.clear();
        events.push_back({ProgressEvent::Kind::started, {.name = *current_}});
      }
      return;
    }
    // Output without a last line feed runs into the end line.
    for (const EndMarker& marker : end_markers) {
      // In "abc[       OK ] S.T (0 ms)" the marker is at 3: "abc" goes to the output with a line
      // feed added.
      const std::size_t at = bare.find(marker.text);
      if (at == std::string_view::npos) continue;
      std::string_view rest = bare.substr(at + marker.text.size());
      // A marker followed by another test's name is ordinary output of this one.
      if (!rest.starts_with(*current_)) continue;
      rest.remove_prefix(current_->size());
      // Keeps S.T from ending on a line for S.T2, where the rest starts with "2". A failed test
      // with parameters has ", where " after its name.
      if (!rest.empty() && !rest.starts_with(" (") && !rest.starts_with(", where ")) continue;
      output_.append(bare.substr(0, at));
      if (at != 0) output_ += '\n';
      std::string message;
      // Has to come before output_ is moved into the result below.
      if (marker.status == ReportedStatus::failed) message = console_message(output_, ": Failure");
      if (marker.status == ReportedStatus::skipped) message = console_message(output_, ": Skipped");
      ReportedTest finished{.name = std::move(*current_), .status = marker.status, .message = std::move(message),
                            .output = std::move(output_), .time = console_time(rest)};
      // The optional still holds a value after its string was moved out; only the reset takes the
      // reader back between tests.
      current_.reset();
      output_.clear();
      events.push_back({ProgressEvent::Kind::finished, std::move(finished)});
      return;
    }
    output_.append(text);
  }

  std::string pending_;  // the last line, not yet complete
  // Full name of the running test; no value between tests.
  std::optional<std::string> current_;
  std::string output_;
};

std::optional<std::chrono::nanoseconds> report_time(const XmlElement& testcase) {
  const std::string* time = testcase.attribute("time");
  if (time == nullptr) return std::nullopt;
  double secs = 0;
  const auto [end, error] = std::from_chars(time->data(), time->data() + time->size(), secs);
  // Trailing characters or a negative number count as no time, and the console's is then kept.
  if (error != std::errc() || end != time->data() + time->size() || secs < 0) return std::nullopt;
  // Adding a half rounds to the nearest nanosecond, where a bare cast would cut off the fraction:
  // "0.012" gives 12,000,000.
  return std::chrono::nanoseconds(static_cast<long long>(secs * 1e9 + 0.5));
}

// Changes the first result of that name and stops; a name the console did not show changes
// nothing. Several failures of one test are joined by line feeds, and a report without messages
// leaves the console's in place.
void refine(const XmlElement& testcase, const std::string& full_name, std::vector<ReportedTest>& results) {
  for (ReportedTest& result : results) {
    if (result.name != full_name) continue;
    if (const std::optional<std::chrono::nanoseconds> time = report_time(testcase)) result.time = time;
    std::string message;
    for (const XmlElement& child : testcase.children) {
      if (child.name != "failure" && child.name != "skipped") continue;
      const std::string* text = child.attribute("message");
      if (text == nullptr) continue;
      if (!message.empty()) message += '\n';
      message += *text;
    }
    if (!message.empty()) result.message = std::move(message);
    return;
  }
}

}  // namespace

FrameworkCommand GoogleTestFramework::probe() const { return {{"--help"}}; }

bool GoogleTestFramework::recognises(std::string_view probe_output) const {
  return probe_output.find("--gtest_list_tests") != std::string_view::npos &&
         probe_output.find("--gtest_filter=") != std::string_view::npos;
}

FrameworkCommand GoogleTestFramework::list() const {
  return {{"--gtest_list_tests"}, {}, own_settings()};
}

Listing GoogleTestFramework::parse_listing(std::string_view output) const {
  Listing listing;
  std::optional<std::string> suite;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    // Indentation tells tests from suites: "Math." followed by "  Adds" gives the test Math.Adds.
    if (line.starts_with("  ")) {
      const std::string_view test = without_comment(line.substr(2));
      if (test.empty()) continue;
      if (!suite) {
        listing.error = "a test listed before any test suite: " + std::string(test);
        return listing;
      }
      listing.tests.push_back({*suite + "." + std::string(test), *suite, std::string(test),
                               disabled_name(*suite) || disabled_name(test)});
      continue;
    }
    // Anything else the program prints first ("Running main() from ...") names no suite.
    const std::string_view head = without_comment(line);
    // A suite line is a single word that ends in a dot and has something before it.
    if (head.size() > 1 && head.back() == '.' && head.find(' ') == std::string_view::npos) {
      suite = std::string(head.substr(0, head.size() - 1));
    } else {
      // Forgetting the suite makes an indented line after other output an error instead of a test
      // of the suite before.
      suite.reset();
    }
  }
  return listing;
}

FrameworkCommand GoogleTestFramework::run(std::span<const ListedTest* const> tests, bool run_disabled,
                                          const std::string& report_path) const {
  std::string filter = "--gtest_filter=";
  for (std::size_t i = 0; i < tests.size(); ++i) {
    if (i != 0) filter += ':';
    filter += tests[i]->name;
  }
  // line() expects the start marker at the very beginning of a line, where a colour code would
  // hide it.
  FrameworkCommand command{{std::move(filter), "--gtest_color=no"}, {}, own_settings()};
  // GoogleTest leaves a disabled test out even when the filter names it.
  if (run_disabled) command.arguments.emplace_back("--gtest_also_run_disabled_tests");
  if (!report_path.empty()) command.arguments.push_back("--gtest_output=xml:" + report_path);
  return command;
}

std::unique_ptr<ProgressReader> GoogleTestFramework::progress() const {
  return std::make_unique<GoogleTestProgress>();
}

void GoogleTestFramework::read_report(std::string_view report, std::vector<ReportedTest>& results) const {
  const std::optional<XmlElement> root = read_xml(report);
  // A process that died may leave no readable report; the console's results then stand as they
  // are.
  if (!root) return;
  for (const XmlElement& suite : root->children) {
    if (suite.name != "testsuite") continue;
    for (const XmlElement& testcase : suite.children) {
      const std::string* classname = testcase.attribute("classname");
      const std::string* name = testcase.attribute("name");
      if (testcase.name != "testcase" || classname == nullptr || name == nullptr) continue;
      // Put together as in parse_listing(), so that refine() can compare whole names.
      refine(testcase, *classname + "." + *name, results);
    }
  }
}

}  // namespace testrun
