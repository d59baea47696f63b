/*
 * Recognises, lists and runs test executables that report through JSON events, one a line. Listing
 * and running pass the same format options and settings; parse_listing turns "discovered" events
 * into tests, whose names run() later hands back as exact filters. While the tests run,
 * OwnRunnerProgress cuts the byte stream into lines and turns test events into started and
 * finished events. Both readers rely on read_json_line and pass over lines that are not test
 * events.
 */
#include "runner/frameworks/own_runner.hpp"

#include "runner/frameworks/json_line.hpp"

namespace testrun {
namespace {

// The run's settings that would change what the process runs, or how: its caller has them.
const std::vector<std::string>& own_settings() {
  static const std::vector<std::string> names = {
      "TESTRUN_THREADS", "TESTRUN_NOCAPTURE", "TESTRUN_SHUFFLE", "TESTRUN_SHUFFLE_SEED", "TESTRUN_ISOLATE",
      "TESTRUN_TIMEOUT", "TESTRUN_RETRIES",   "TESTRUN_REPEAT",  "TESTRUN_REUSE_THREADS", "TESTRUN_BATCH",
      "TESTRUN_DURATIONS", "TESTRUN_TRACE", "TESTRUN_BRIEF"};
  return names;
}

const std::vector<std::pair<std::string, std::string>>& preview() {
  static const std::vector<std::pair<std::string, std::string>> set = {{"TESTRUN_PREVIEW", "1"}};
  return set;
}

// Filed as the runner's own JUnit files a test: by the name's last "::".
ListedTest listed(std::string name, bool ignored) {
  // Splits "a::b::c" into classname "a::b" and case "c"; a name without "::" goes under "main".
  // Both parts are copied before name is moved into the result.
  const std::size_t at = name.rfind("::");
  std::string classname = at == std::string::npos ? "main" : name.substr(0, at);
  std::string case_name = at == std::string::npos ? name : name.substr(at + 2);
  return {std::move(name), std::move(classname), std::move(case_name), ignored};
}

// The message of the failure notice in a failed test's output: the lines after
// "thread '...' (ID) panicked at FILE:LINE:COLUMN:" up to the note or backtrace that follows.
std::string notice_message(std::string_view output) {
  // For "thread 'a' (1) panicked at f.rs:3:5:", then "left != right", then a "note: " line, the
  // result is "left != right". An empty line ends the message too, and output without such a
  // notice gives an empty string.
  const std::size_t thread = output.find("thread '");
  const std::size_t panicked = thread == std::string_view::npos ? thread : output.find(" panicked at ", thread);
  if (panicked == std::string_view::npos) return {};
  const std::size_t start = output.find('\n', panicked);
  if (start == std::string_view::npos) return {};
  std::string message;
  std::size_t at = start + 1;
  while (at < output.size()) {
    // The last line may lack a line feed: find then gives npos, which min turns into the end of
    // the output.
    const std::size_t end = std::min(output.find('\n', at), output.size());
    const std::string_view line = output.substr(at, end - at);
    if (line.starts_with("note: ") || line.starts_with("stack backtrace:") || line.empty()) break;
    if (!message.empty()) message += '\n';
    message.append(line);
    at = end + 1;
  }
  return message;
}

// Holds one running test at a time in current_, which suffices because run() asks for a single
// test thread.
class OwnRunnerProgress final : public ProgressReader {
 public:
  void feed(std::string_view bytes, std::vector<ProgressEvent>& events) override {
    // A chunk may end in the middle of a line, so the remainder waits in pending_ for the next
    // call. line() gets views into pending_, which is why the erase comes after the loop.
    pending_.append(bytes);
    std::size_t start = 0;
    for (std::size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
      line(std::string_view(pending_).substr(start, end - start), events);
      start = end + 1;
    }
    pending_.erase(0, start);
  }

  // Gives the stray lines and the incomplete last line of a test that started but had no finishing
  // event. Resetting current_ makes a second call return nothing until another test starts.
  std::string unfinished_output() override {
    if (!current_) return {};
    current_.reset();
    // Whatever else the process wrote is not the test's: its output comes in its result.
    std::string output = std::move(stray_);
    output += pending_;
    pending_.clear();
    return output;
  }

 private:
  void line(std::string_view text, std::vector<ProgressEvent>& events) {
    const std::optional<JsonFields> object = read_json_line(text);
    const std::string* type = object ? (*object)["type"] : nullptr;
    const std::string* event = object ? (*object)["event"] : nullptr;
    const std::string* name = object ? (*object)["name"] : nullptr;
    if (type == nullptr || *type != "test" || event == nullptr || name == nullptr) {
      // feed() cut the line feed off, so it is put back here. With no test running the line is
      // dropped.
      if (current_) stray_.append(text).append("\n");
      return;
    }
    if (*event == "started") {
      current_ = *name;
      stray_.clear();
      events.push_back({ProgressEvent::Kind::started, {.name = *name}});
      return;
    }
    ReportedStatus status = ReportedStatus::passed;
    if (*event == "failed" || *event == "timeout") {
      // Returning here leaves current_ set, so the test still counts as running until its own
      // result arrives.
      if (*event == "timeout") return;  // a warning, not an end
      status = ReportedStatus::failed;
    } else if (*event == "ignored") {
      status = ReportedStatus::skipped;
    } else if (*event != "ok") {
      return;
    }
    ReportedTest finished{.name = *name, .status = status};
    if (const std::string* message = (*object)["message"]) finished.message = *message;
    if (const std::string* output = (*object)["stdout"]) finished.output = *output;
    // A message in the event itself takes precedence; the captured output is searched only when a
    // failure came without one.
    if (status == ReportedStatus::failed && finished.message.empty()) finished.message = notice_message(finished.output);
    current_.reset();
    events.push_back({ProgressEvent::Kind::finished, std::move(finished)});
  }

  std::string pending_;
  std::optional<std::string> current_;
  std::string stray_;  // lines of the running test that are not events
};

}  // namespace

FrameworkCommand OwnRunnerFramework::probe() const { return {{"--help"}}; }

// Both options must appear in the help text, so a program that has just one of them is not taken
// for this runner.
bool OwnRunnerFramework::recognises(std::string_view probe_output) const {
  return probe_output.find("--exclude-should-panic") != std::string_view::npos &&
         probe_output.find("--test-threads") != std::string_view::npos;
}

FrameworkCommand OwnRunnerFramework::list() const {
  return {{"--list", "--format", "json", "-Z", "unstable-options"}, preview(), own_settings()};
}

Listing OwnRunnerFramework::parse_listing(std::string_view output) const {
  Listing listing;
  // Takes one line off the front each time round; a last line without a line feed is read as well.
  // Lines that are not JSON objects are skipped, so other text printed during listing does no
  // harm.
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    const std::optional<JsonFields> object = read_json_line(line);
    if (!object) continue;
    const std::string* type = (*object)["type"];
    const std::string* event = (*object)["event"];
    const std::string* name = (*object)["name"];
    // Benchmarks are measured by their own program.
    if (type == nullptr || *type != "test" || event == nullptr || *event != "discovered" || name == nullptr) continue;
    const std::string* ignore = (*object)["ignore"];
    ListedTest test = listed(*name, ignore != nullptr && *ignore == "true");
    // The reason is kept only for a test that is marked ignored.
    if (const std::string* reason = (*object)["ignore_message"]; reason != nullptr && test.disabled) {
      test.disabled_reason = *reason;
    }
    listing.tests.push_back(std::move(test));
  }
  return listing;
}

// The report path goes unused because results come from the event stream.
FrameworkCommand OwnRunnerFramework::run(std::span<const ListedTest* const> tests, bool run_disabled,
                                         const std::string& /*report_path*/) const {
  FrameworkCommand command{{"--format", "json", "-Z", "unstable-options", "--test-threads", "1",
                            "--show-output", "--exact"},
                           preview(), own_settings()};
  if (run_disabled) command.arguments.emplace_back("--include-ignored");
  // Names come after "--", so that one starting with a dash is not read as an option.
  command.arguments.emplace_back("--");
  for (const ListedTest* test : tests) command.arguments.push_back(test->name);
  return command;
}

// Each call makes a new reader, as its partial line and current test belong to one process's
// output.
std::unique_ptr<ProgressReader> OwnRunnerFramework::progress() const {
  return std::make_unique<OwnRunnerProgress>();
}

}  // namespace testrun
