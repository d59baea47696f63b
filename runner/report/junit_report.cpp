#include "runner/report/junit_report.hpp"

#include <algorithm>
#include <mutex>
#include <span>
#include <string>

#include "runner/text/byte_sink.hpp"
#include "runner/text/format.hpp"
#include "runner/text/markup.hpp"
#include "runner/text/number.hpp"
#include "runner/text/trim.hpp"

namespace testrun {
namespace {

constexpr std::string_view declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
constexpr std::string_view time_limit_message = "time limit exceeded";
// A failure that came with no text of its own, such as an empty error the entry returned.
constexpr std::string_view unexplained_failure = "the test failed";
constexpr std::string_view suite_tail = "<system-out/><system-err/></testsuite></testsuites>\n";
constexpr std::string_view suite_end = "</testsuite></testsuites>\n";
constexpr std::string_view ended_meanwhile =
    "interrupted: the process ended while this test was running";
constexpr std::size_t ending_buffer_size = 4096;

std::string output_block(std::string_view output) {
  return "<system-out>" + to_cdata(output) + "</system-out>";
}

// Up to the value of its time.
std::string case_head_start(const TestDescriptor& desc) {
  // The text stops inside the open quotes of the time attribute: case_head adds the seconds for a
  // result, and write_ending adds them to the head saved by test_start.
  const auto [class_name, name] = split_class_name(desc);
  return "<testcase classname=\"" + escape_xml_attribute(class_name) + "\" name=\"" +
         escape_xml_attribute(name) + "\" time=\"";
}

std::string case_head(const TestDescriptor& desc, Duration duration) {
  return case_head_start(desc) + format_shortest_secs(duration) + "\"";
}

std::string failure(std::string_view message, std::string_view type) {
  return R"(<failure message=")" + escape_xml_attribute(message) + R"(" type=")" +
         std::string(type) + R"("/>)";
}

// How one failed attempt failed, as its result said.
struct AttemptFailure {
  const TestOutcome& outcome;
  std::string_view caught;  // what the test boundary caught, empty when nothing
  bool over_time_limit = false;
  bool crashed = false;

  std::string_view type() const {
    switch (outcome.kind) {
      case TestOutcome::Kind::timed_out: return "timeout";
      case TestOutcome::Kind::failed_with_message:
        return over_time_limit ? "timeout" : crashed ? "crash" : "assert";
      default: return "assert";
    }
  }
  std::string_view message() const {
    switch (outcome.kind) {
      case TestOutcome::Kind::timed_out: return time_limit_message;
      case TestOutcome::Kind::failed_with_message: return outcome.message;
      default: return caught.empty() ? unexplained_failure : caught;
    }
  }
};

AttemptFailure attempt_failure(const FailedAttempt& attempt) {
  return {attempt.outcome, attempt.failure_message, attempt.over_time_limit, attempt.crashed};
}

// What the test recorded, as GoogleTest's documents carry it: after the result, before the output.
std::string properties_block(std::span<const TestProperty> properties) {
  if (properties.empty()) return {};
  std::string block = "<properties>";
  for (const TestProperty& property : properties) {
    block += R"(<property name=")" + escape_xml_attribute(property.name) + R"(" value=")" +
             escape_xml_attribute(property.value) + R"("/>)";
  }
  return block + "</properties>";
}

// One result as the document holds it; `dashboards` gives what JunitSettings says, with the
// message the test boundary caught.
struct EntryFacts {
  const TestDescriptor& desc;
  const TestOutcome& outcome;
  Duration duration;
  std::string_view output;  // the reported attempt's
  std::span<const FailedAttempt> failed_attempts;  // before the reported one
  bool show_output = false;
  bool over_time_limit = false;
  bool crashed = false;
  bool dashboards = false;
  std::string_view caught;
  std::span<const TestProperty> properties;
};

void append_skipped(std::string& doc, const TestDescriptor& desc, std::string_view properties) {
  doc += case_head(desc, Duration{});
  if (desc.ignore_message) {
    doc += R"(><skipped message=")" + escape_xml_attribute(*desc.ignore_message) + R"("/>)";
  } else {
    doc += "><skipped/>";
  }
  doc.append(properties).append("</testcase>");
}

// The <failure> of a failed result, and its output. Without dashboards a failure with no
// message of its own is written bare, as the report always had it.
void append_failure(std::string& doc, const AttemptFailure& failed, std::string_view output, bool dashboards,
                    std::string_view properties) {
  const bool with_message = dashboards || failed.outcome.kind == TestOutcome::Kind::failed_with_message;
  doc += with_message ? failure(failed.message(), failed.type())
                      : R"(<failure type=")" + std::string(failed.type()) + R"("/>)";
  doc += properties;
  // A test over its critical time ran to its end: its output shows nothing of the fault.
  if (!output.empty() && failed.outcome.kind != TestOutcome::Kind::timed_out) doc += output_block(output);
}

// A failed attempt of a test that ran again, as the CI servers that read JUnit expect it: one
// that a later attempt made up for (flakyFailure), or a re-run that failed too (rerunFailure).
void append_attempt(std::string& doc, std::string_view element, const AttemptFailure& failed,
                    std::string_view output) {
  doc.append("<").append(element).append(R"( message=")").append(escape_xml_attribute(failed.message()));
  doc.append(R"(" type=")").append(failed.type()).append("\"");
  if (output.empty()) {
    doc += "/>";
    return;
  }
  doc.append(">").append(output_block(output)).append("</").append(element).append(">");
}

// A test that ran more than once: each attempt with its own failure and output. The first
// failure is the test's, later ones are re-runs'; a pass after them makes them flaky.
void append_attempts(std::string& doc, const EntryFacts& facts) {
  doc += case_head(facts.desc, facts.duration) + ">";
  const bool passed = !facts.outcome.counts_as_failure();
  const AttemptFailure last{facts.outcome, facts.caught, facts.over_time_limit, facts.crashed};
  const std::string properties = properties_block(facts.properties);
  if (passed) {
    for (const FailedAttempt& attempt : facts.failed_attempts) {
      append_attempt(doc, "flakyFailure", attempt_failure(attempt), attempt.output.view());
    }
    doc += properties;
    if (!facts.output.empty()) doc += output_block(facts.output);
  } else {
    const FailedAttempt& first = facts.failed_attempts.front();
    append_failure(doc, attempt_failure(first), first.output.view(), facts.dashboards, properties);
    for (const FailedAttempt& attempt : facts.failed_attempts.subspan(1)) {
      append_attempt(doc, "rerunFailure", attempt_failure(attempt), attempt.output.view());
    }
    append_attempt(doc, "rerunFailure", last, facts.output);
  }
  doc += "</testcase>";
}

void append_entry(std::string& doc, const EntryFacts& facts) {
  using Kind = TestOutcome::Kind;
  const TestOutcome& outcome = facts.outcome;
  const std::string_view output = facts.output;
  const std::string properties = properties_block(facts.properties);
  if (outcome.kind == Kind::ignored && facts.dashboards) return append_skipped(doc, facts.desc, properties);
  if (outcome.kind == Kind::ignored || outcome.kind == Kind::benchmarked) return;
  if (!facts.failed_attempts.empty()) return append_attempts(doc, facts);

  doc += case_head(facts.desc, facts.duration);
  if (outcome.kind == Kind::ok) {
    const bool shows_output = !output.empty() && facts.show_output;
    if (!shows_output && properties.empty()) {
      doc += "/>";
      return;
    }
    doc.append(">").append(properties);
    if (shows_output) doc += output_block(output);
  } else {
    doc += ">";
    append_failure(doc, {outcome, facts.caught, facts.over_time_limit, facts.crashed}, output, facts.dashboards,
                   properties);
  }
  doc += "</testcase>";
}

// The report's output as a sink for an ending process: errors stop the writing, and nobody
// hears of them.
class EndingSink final : public ByteSink {
 public:
  explicit EndingSink(ReportOutput& out) noexcept : out_(out) {}
  void write(std::string_view bytes) noexcept override {
    // The first error sticks: later pieces are dropped, so nothing is written after a gap.
    if (!failed_) failed_ = static_cast<bool>(out_.write_all(bytes));
  }

 private:
  ReportOutput& out_;
  bool failed_ = false;
};

// The last "::" outside angle brackets: a typed test's name<std::string> keeps its type whole.
std::size_t last_path_separator(std::string_view name) {
  std::size_t found = std::string_view::npos;
  std::size_t depth = 0;
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '<') {
      ++depth;
    } else if (name[i] == '>') {
      if (depth > 0) --depth;
    } else if (depth == 0 && name[i] == ':' && name[i + 1] == ':') {
      found = i++;
    }
  }
  return found;
}

}  // namespace

std::pair<std::string, std::string> split_class_name(const TestDescriptor& desc) {
  // A dashboard's history of those tests carries over.
  if (!desc.report_class.empty()) return {desc.report_class, desc.report_name};
  const std::string& name = desc.name;
  switch (desc.kind) {
    case TestKind::unit: {
      const std::size_t at = last_path_separator(name);
      // A GoogleTest name, Suite.Name, is filed as GoogleTest files it; neither part holds a dot.
      // Only a typed suite's type name (Suite/std::string) puts a "::" in one, after a slash.
      if (at == std::string::npos || name.find('/') < at) {
        const std::size_t dot = name.find('.');
        if (dot != std::string::npos && dot != 0 && dot + 1 != name.size()) {
          return {name.substr(0, dot), name.substr(dot + 1)};
        }
      }
      // A test at the top level is filed under the program itself.
      if (at == std::string::npos) return {"main", name};
      return {name.substr(0, at), name.substr(at + 2)};
    }
    case TestKind::integration: return {"integration", name};
    case TestKind::documentation: {
      const std::size_t at = name.find(" - ");
      if (at == std::string::npos) return {"documentation", std::string(trim(name))};
      const std::string_view whole = name;
      return {std::string(trim(whole.substr(0, at))), std::string(trim(whole.substr(at + 3)))};
    }
    case TestKind::unknown: break;
  }
  return {"unknown", name};
}

void write_secs(ByteSink& out, std::chrono::nanoseconds elapsed) noexcept {
  const auto count = std::max<std::chrono::nanoseconds::rep>(elapsed.count(), 0);
  DecimalBuffer buffer;
  out.write(format_decimal(buffer, count / 1'000'000'000));
  auto nanos = count % 1'000'000'000;
  if (nanos == 0) return;
  // nanos is not zero here, so the loop ends. For 1,050,000,000 ns the whole part is 1 and nanos
  // is 50,000,000; seven zeros go, leaving 5 with digits at 2.
  int digits = 9;
  while (nanos % 10 == 0) {
    nanos /= 10;
    --digits;
  }
  char fraction[10] = {'.'};
  // Filled from the right, so zeros after the point come out by themselves: 5 goes to place 2 and
  // 0 to place 1, which makes .05 and the whole text 1.05. The point and nine digits at most fill
  // the buffer exactly.
  for (int i = digits; i > 0; --i, nanos /= 10) fraction[i] = static_cast<char>('0' + nanos % 10);
  out.write(std::string_view(fraction, static_cast<std::size_t>(digits) + 1));
}

JunitSettings engine_junit_settings(std::string_view program_path) {
  const std::size_t slash = program_path.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? program_path : program_path.substr(slash + 1);
  JunitSettings settings;
  if (!name.empty()) settings.suite_name = std::string(name);
  settings.for_dashboards = true;
  return settings;
}

JunitReport::JunitReport(std::unique_ptr<ReportOutput> out, JunitSettings settings)
    : for_dashboards_(settings.for_dashboards),
      suite_open_([&] {
        const std::string name = escape_xml_attribute(settings.suite_name);
        return R"(<testsuites><testsuite name=")" + name + R"(" package=")" + name +
               R"(" id="0" errors=")";
      }()),
      out_(std::move(out)),
      ending_buffer_(std::make_unique<char[]>(ending_buffer_size)) {}

std::error_code JunitReport::run_start(std::size_t /*test_count*/,
                                       std::optional<std::uint64_t> /*shuffle_seed*/) {
  const std::lock_guard<CrashLock> hold(lock_);
  if (complete_) return {};
  // Set before the write, so that an ending does not put a second declaration into the document.
  declared_ = true;
  const CrashLock::Writing writing(lock_);
  return out_->write_all(declaration);
}

std::error_code JunitReport::test_start(const TestDescriptor& desc) {
  // The head is made ready here, before the lock is taken, so that an ending has just to add the
  // time elapsed since this moment.
  RunningCase started{desc.name, case_head_start(desc), std::chrono::steady_clock::now()};
  const std::lock_guard<CrashLock> hold(lock_);
  running_.push_back(std::move(started));
  return {};
}

std::error_code JunitReport::finished(const FinishedTest& finished, const RunTally& tally) {
  std::string entry;
  append_entry(entry, {.desc = finished.descriptor,
                       .outcome = finished.outcome,
                       .duration = for_dashboards_ ? finished.elapsed : finished.exec_time.value_or(Duration{}),
                       .output = finished.stdout_bytes.view(),
                       .failed_attempts = finished.failed_attempts,
                       .show_output = tally.show_output,
                       .over_time_limit = finished.over_time_limit,
                       .crashed = finished.crashed,
                       .dashboards = for_dashboards_,
                       .caught = finished.failure_message,
                       .properties = finished.properties});
  add_entry(std::move(entry), finished.descriptor, finished.outcome);
  return {};
}

void JunitReport::add_entry(std::string entry, const TestDescriptor& desc,
                            const TestOutcome& outcome) {
  // The entry, the counts and the removal from running_ change under one hold of the lock. An
  // ending in between would otherwise count the test twice, as a result and as running.
  const std::lock_guard<CrashLock> hold(lock_);
  entries_ += entry;
  ++results_;
  if (outcome.counts_as_failure()) ++failures_;
  if (outcome.kind == TestOutcome::Kind::ignored) ++ignored_;
  const auto ran = std::find_if(running_.begin(), running_.end(),
                                [&](const RunningCase& c) { return c.name == desc.name; });
  if (ran != running_.end()) running_.erase(ran);
}

IoResult<bool> JunitReport::run_finish(const RunTally& tally) {
  const std::lock_guard<CrashLock> hold(lock_);
  if (complete_) return tally.failed == 0;
  complete_ = true;
  std::string doc;
  StringSink sink(doc);
  // The tests the document accounts for: its entries and the skipped. Fewer than were selected
  // when fail-fast stopped the run; a test still running then is not counted.
  const std::string run_time =
      for_dashboards_ && tally.run_time ? format_shortest_secs(*tally.run_time) : std::string();
  write_document(sink, nullptr, run_time);
  entries_.clear();
  running_.clear();

  const CrashLock::Writing writing(lock_);
  if (auto error = out_->write_all(doc)) return error;
  if (auto error = out_->flush()) return error;
  return tally.failed == 0;
}

void JunitReport::process_ending(const ProcessEnding& ending) noexcept {
  if (!lock_.try_lock_for(crash_patience)) return;
  if (!complete_) {
    complete_ = true;
    EndingSink out(*out_);
    BufferedSink sink(std::span<char>(ending_buffer_.get(), ending_buffer_size), out);
    if (!declared_) sink.write(declaration);
    write_document(sink, &ending, {});
    sink.flush();
    out_->flush();
  }
  lock_.unlock();
}

// The whole document but its declaration, at the end of the run or, from prepared bytes and
// allocating nothing, as the process ends. Then the tests that had no result are counted as
// failures: the dying one and every other one that was running. The document accounts for
// exactly the tests it holds (and the skipped).
void JunitReport::write_document(ByteSink& sink, const ProcessEnding* ending,
                                 std::string_view run_time) {
  const std::size_t unfinished = ending != nullptr ? running_.size() : 0;
  DecimalBuffer failures, tests, skipped;
  sink.write(suite_open_);
  sink.write(ending != nullptr && !ending->error.empty() ? "1" : "0");
  sink.write(R"(" failures=")");
  sink.write(format_decimal(failures, failures_ + unfinished));
  sink.write(R"(" tests=")");
  sink.write(format_decimal(tests, results_ + unfinished));
  sink.write(R"(" skipped=")");
  sink.write(format_decimal(skipped, ignored_));
  sink.write("\"");
  if (!run_time.empty()) {
    sink.write(R"( time=")");
    sink.write(run_time);
    sink.write("\"");
  }
  sink.write(" >");
  sink.write(entries_);
  if (ending == nullptr) {
    sink.write(suite_tail);
    return;
  }
  write_unfinished(sink, *ending);
}

void JunitReport::write_unfinished(ByteSink& sink, const ProcessEnding& ending) {
  const RunningCase* dying = nullptr;
  for (const RunningCase& c : running_) {
    if (!ending.interrupted && !ending.test_name.empty() && c.name == ending.test_name) dying = &c;
  }
  // The engine's dashboards show how long the tests without a result ran.
  const auto now = std::chrono::steady_clock::now();
  const auto write_head = [&](const RunningCase& c) {
    sink.write(c.head);
    if (for_dashboards_) {
      write_secs(sink, now - c.started);
    } else {
      sink.write("0");
    }
    sink.write("\"");
  };
  if (dying != nullptr) {
    write_head(*dying);
    sink.write(R"(><failure message=")");
    write_xml_attribute(sink, ending.reason);
    sink.write(ending.over_time_limit ? R"(" type="timeout"/>)" : R"(" type="crash"/>)");
    if (!ending.captured.empty() || !ending.notice.empty()) {
      sink.write("<system-out>");
      CdataWriter cdata(sink);
      cdata.write(ending.captured);
      cdata.write(ending.notice);
      cdata.finish();
      sink.write("</system-out>");
    }
    sink.write("</testcase>");
  }
  for (const RunningCase& c : running_) {
    if (&c == dying) continue;
    write_head(c);
    sink.write(R"(><failure message=")");
    write_xml_attribute(sink, ending.interrupted ? ending.reason : ended_meanwhile);
    sink.write(R"(" type="interrupted"/>)");
    for (const ProcessEnding::Running& r : ending.running) {
      if (r.test_name != c.name || r.captured.empty()) continue;
      sink.write("<system-out>");
      CdataWriter cdata(sink);
      cdata.write(r.captured);
      cdata.finish();
      sink.write("</system-out>");
      break;
    }
    sink.write("</testcase>");
  }
  if (ending.error.empty()) {
    sink.write(suite_tail);
  } else {
    // The error that stopped the run is the suite's, as the run's standard error gives it.
    sink.write("<system-out/><system-err>");
    CdataWriter cdata(sink);
    cdata.write(ending.error);
    cdata.finish();
    sink.write("</system-err>");
    sink.write(suite_end);
  }
}

}  // namespace testrun
