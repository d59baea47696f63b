#include "runner/report/trace_report.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <span>
#include <utility>

#include "runner/text/markup.hpp"
#include "runner/text/number.hpp"
#include "runner/text/utf8.hpp"

namespace testrun {
namespace {

constexpr std::string_view head = R"({"traceEvents":[)";
constexpr std::string_view tail = "\n],\"displayTimeUnit\":\"ms\"}\n";
constexpr std::size_t write_at = 64 * 1024;  // bytes of events held before they go out
constexpr std::size_t ending_buffer_size = 4096;
constexpr std::string_view ended_meanwhile = "the process ended while this test was running";

using Clock = TraceReport::Clock;

std::chrono::nanoseconds nanos_of(Duration d) {
  return std::chrono::seconds(d.secs) + std::chrono::nanoseconds(d.nanos);
}

// Microseconds, the format's unit, to the nanosecond: "12.345".
void write_micros(ByteSink& out, std::chrono::nanoseconds value) {
  const auto count = std::max<std::chrono::nanoseconds::rep>(value.count(), 0);
  DecimalBuffer buffer;
  out.write(format_decimal(buffer, count / 1000));
  const auto part = count % 1000;
  const char fraction[] = {'.', static_cast<char>('0' + part / 100), static_cast<char>('0' + part / 10 % 10),
                           static_cast<char>('0' + part % 10)};
  out.write(std::string_view(fraction, sizeof fraction));
}

// The pieces every event of this trace shares, written allocating nothing.
struct EventWriter {
  ByteSink& out;
  Clock::time_point origin;
  pid_t process;

  // `{"name":"NAME","ph":"PH","pid":P,"tid":T,"ts":TS`, NAME already escaped.
  void open(std::string_view escaped_name, std::string_view phase, std::size_t track, Clock::time_point at) {
    DecimalBuffer pid, tid;
    out.write(",\n{\"name\":\"");
    out.write(escaped_name);
    out.write("\",\"ph\":\"");
    out.write(phase);
    out.write("\",\"pid\":");
    out.write(format_decimal(pid, process));
    out.write(",\"tid\":");
    out.write(format_decimal(tid, track));
    out.write(",\"ts\":");
    write_micros(out, at - origin);
  }
  void text(std::string_view key, std::string_view value) {
    out.write(",\"");
    out.write(key);
    out.write("\":\"");
    write_json_escaped(out, value);
    out.write("\"");
  }
  void number(std::string_view key, std::size_t value) {
    DecimalBuffer buffer;
    out.write(",\"");
    out.write(key);
    out.write("\":");
    out.write(format_decimal(buffer, value));
  }

  // A complete slice, its args open after the outcome.
  void slice(std::string_view escaped_name, std::string_view category, std::size_t track, Clock::time_point start,
             std::chrono::nanoseconds length, std::string_view outcome) {
    open(escaped_name, "X", track, start);
    out.write(",\"dur\":");
    write_micros(out, length);
    out.write(",\"cat\":\"");
    out.write(category);
    out.write("\",\"args\":{\"outcome\":\"");
    out.write(outcome);
    out.write("\"");
  }
  // An instant, on `track` alone or, with `whole`, across the trace; its args open.
  void instant(std::string_view escaped_name, std::size_t track, Clock::time_point at, bool whole) {
    open(escaped_name, "i", track, at);
    out.write(whole ? R"(,"s":"g","args":{)" : R"(,"s":"t","args":{)");
  }
  void close_args() { out.write("}}"); }

  void track_name(std::size_t track, std::string_view name, std::size_t number) {
    DecimalBuffer pid, tid, digits;
    out.write(",\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":");
    out.write(format_decimal(pid, process));
    out.write(",\"tid\":");
    out.write(format_decimal(tid, track));
    out.write(",\"args\":{\"name\":\"");
    out.write(name);
    if (number != 0) {
      out.write(" ");
      out.write(format_decimal(digits, number));
    }
    out.write("\"}}");
  }
};

std::string_view outcome_word(const TestOutcome& outcome, bool crashed, bool over_time_limit) {
  using Kind = TestOutcome::Kind;
  switch (outcome.kind) {
    case Kind::ok: return "passed";
    case Kind::ignored: return "ignored";
    case Kind::benchmarked: return "measured";
    case Kind::timed_out: return "timed out";
    case Kind::failed:
    case Kind::failed_with_message: break;
  }
  return over_time_limit ? "timed out" : crashed ? "crashed" : "failed";
}

std::string_view message_of(const TestOutcome& outcome, std::string_view caught) {
  return outcome.kind == TestOutcome::Kind::failed_with_message ? std::string_view(outcome.message) : caught;
}

// A JSON string's contents, valid UTF-8 whatever the text held (a failure may quote any bytes).
std::string json_text(std::string_view text) {
  return is_valid_utf8(text) ? escape_json(text) : escape_json(replace_invalid_utf8(text));
}

// The same, where the text is most often valid and short: no copy unless it is not.
void write_json_text(EventWriter& events, std::string_view key, std::string_view text) {
  if (is_valid_utf8(text)) return events.text(key, text);
  events.text(key, replace_invalid_utf8(text));
}

// The report's output as a sink for an ending process: errors stop the writing, and nobody
// hears of them.
class EndingSink final : public ByteSink {
 public:
  explicit EndingSink(ReportOutput& out) noexcept : out_(out) {}
  void write(std::string_view bytes) noexcept override {
    if (!failed_) failed_ = static_cast<bool>(out_.write_all(bytes));
  }

 private:
  ReportOutput& out_;
  bool failed_ = false;
};

}  // namespace

TraceReport::TraceReport(std::unique_ptr<ReportOutput> out, std::string_view program, Now now)
    : now_(now),
      origin_(now()),
      process_(::getpid()),
      program_(json_text(program)),
      head_(document_head()),
      out_(std::move(out)),
      ending_buffer_(std::make_unique<char[]>(ending_buffer_size)) {
  pending_.reserve(write_at + ending_buffer_size);
}

std::string TraceReport::document_head() const {
  DecimalBuffer pid;
  std::string text(head);
  text.append("\n{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":");
  text.append(format_decimal(pid, process_));
  text.append(",\"tid\":0,\"args\":{\"name\":\"").append(program_).append("\"}}");
  StringSink sink(text);
  EventWriter{sink, origin_, process_}.track_name(0, "runner", 0);
  return text;
}

std::error_code TraceReport::run_start(std::size_t /*test_count*/, std::optional<std::uint64_t> /*shuffle_seed*/) {
  const std::lock_guard<CrashLock> hold(lock_);
  if (started_ || complete_) return {};
  started_ = true;
  pending_.append(head_);
  return write_pending();
}

std::size_t TraceReport::take_track() {
  const auto free = std::find(busy_.begin(), busy_.end(), false);
  if (free != busy_.end()) {
    *free = true;
    return static_cast<std::size_t>(free - busy_.begin()) + 1;
  }
  busy_.push_back(true);
  StringSink sink(pending_);
  EventWriter{sink, origin_, process_}.track_name(busy_.size(), "worker", busy_.size());
  return busy_.size();
}

std::error_code TraceReport::test_start(const TestDescriptor& desc) {
  Running began{desc.name, json_text(desc.name), 0, now_()};
  const std::lock_guard<CrashLock> hold(lock_);
  if (complete_) return {};
  began.track = take_track();
  running_.push_back(std::move(began));
  return {};
}

std::error_code TraceReport::timeout(const TestDescriptor& desc) {
  const Clock::time_point now = now_();
  const std::lock_guard<CrashLock> hold(lock_);
  if (complete_) return {};
  const auto ran = std::find_if(running_.begin(), running_.end(), [&](const Running& r) { return r.name == desc.name; });
  StringSink sink(pending_);
  EventWriter events{sink, origin_, process_};
  events.instant("running for over 60 seconds", ran != running_.end() ? ran->track : 0, now, false);
  events.out.write("\"test\":\"");
  events.out.write(ran != running_.end() ? ran->escaped : json_text(desc.name));
  events.out.write("\"");
  events.close_args();
  return write_pending();
}

std::error_code TraceReport::finished(const FinishedTest& finished, const RunTally& /*tally*/) {
  const Clock::time_point now = now_();
  const std::lock_guard<CrashLock> hold(lock_);
  if (complete_) return {};
  const auto ran = std::find_if(running_.begin(), running_.end(),
                                [&](const Running& r) { return r.name == finished.descriptor.name; });
  std::size_t track = 0;
  std::string escaped;
  if (ran != running_.end()) {
    track = ran->track;
    busy_[track - 1] = false;
    escaped = std::move(ran->escaped);
    running_.erase(ran);
  } else {
    escaped = json_text(finished.descriptor.name);
  }
  const TestOutcome& outcome = finished.outcome;
  if (outcome.kind == TestOutcome::Kind::ignored) {
    ++ignored_;
    return {};
  }
  (outcome.counts_as_failure() ? failed_ : passed_) += 1;

  const std::string_view category = outcome.kind == TestOutcome::Kind::benchmarked ? "benchmark" : "test";
  // Where no start is known, the attempts are taken to have run back to back up to now.
  const std::chrono::nanoseconds last_length = nanos_of(finished.elapsed);
  Clock::time_point last_start = finished.started.value_or(now - last_length);
  StringSink sink(pending_);
  EventWriter events{sink, origin_, process_};
  Clock::time_point guessed = last_start;
  for (std::size_t i = finished.failed_attempts.size(); i-- > 0;) guessed -= nanos_of(finished.failed_attempts[i].elapsed);
  std::size_t number = 1;
  for (const FailedAttempt& attempt : finished.failed_attempts) {
    const Clock::time_point start = attempt.started.value_or(guessed);
    guessed = start + nanos_of(attempt.elapsed);
    events.slice(escaped, category, track, start, nanos_of(attempt.elapsed),
                 outcome_word(attempt.outcome, attempt.crashed, attempt.over_time_limit));
    events.number("attempt", number++);
    const std::string_view message = message_of(attempt.outcome, attempt.failure_message);
    if (!message.empty()) write_json_text(events, "message", message);
    events.close_args();
  }
  // A result without a measured time, such as one whose process ended it, lasted until it came.
  const std::chrono::nanoseconds length = last_length.count() != 0 ? last_length : now - last_start;
  events.slice(escaped, category, track, last_start, length,
               outcome_word(outcome, finished.crashed, finished.over_time_limit));
  events.number("attempt", number);
  const std::string_view message = message_of(outcome, finished.failure_message);
  if (!message.empty()) write_json_text(events, "message", message);
  events.close_args();
  if (pending_.size() < write_at) return {};
  return write_pending();
}

std::error_code TraceReport::write_pending() {
  if (pending_.empty()) return {};
  const CrashLock::Writing writing(lock_);
  const std::error_code error = out_->write_all(pending_);
  pending_.clear();
  return error;
}

IoResult<bool> TraceReport::run_finish(const RunTally& tally) {
  const Clock::time_point now = now_();
  const std::lock_guard<CrashLock> hold(lock_);
  if (complete_) return tally.failed == 0;
  complete_ = true;
  if (!started_) pending_.append(head_);
  StringSink sink(pending_);
  write_unfinished(sink, nullptr, now);
  running_.clear();
  if (auto error = write_pending()) return error;
  return tally.failed == 0;
}

void TraceReport::process_ending(const ProcessEnding& ending) noexcept {
  if (!lock_.try_lock_for(crash_patience)) return;
  if (!complete_) {
    complete_ = true;
    const Clock::time_point now = now_();
    EndingSink out(*out_);
    if (!started_) out.write(head_);
    out.write(pending_);
    BufferedSink sink(std::span<char>(ending_buffer_.get(), ending_buffer_size), out);
    write_unfinished(sink, &ending, now);
    sink.flush();
    out_->flush();
  }
  lock_.unlock();
}

// A run stopped by fail-fast leaves tests running that are never reported; an ending process
// leaves the one that ends it and the others it interrupts.
void TraceReport::write_unfinished(ByteSink& sink, const ProcessEnding* ending, Clock::time_point now) {
  EventWriter events{sink, origin_, process_};
  const bool crash = ending != nullptr && !ending->interrupted && ending->error.empty() && !ending->test_name.empty();
  for (const Running& r : running_) {
    const bool dying = crash && r.name == ending->test_name;
    std::string_view outcome = "not reported";
    std::string_view message = "the run stopped while this test was running";
    if (dying) {
      outcome = ending->over_time_limit ? "timed out" : "crashed";
      message = ending->reason;
    } else if (ending != nullptr) {
      outcome = "interrupted";
      message = ending->interrupted ? ending->reason : ended_meanwhile;
    }
    events.slice(r.escaped, "test", r.track, r.begun, now - r.begun, outcome);
    events.text("message", message);
    events.close_args();
    if (dying) {
      events.instant("process ended", r.track, now, false);
      events.out.write("\"reason\":\"");
      write_json_escaped(sink, ending->reason);
      events.out.write("\"");
      events.close_args();
    }
  }
  if (ending != nullptr && ending->interrupted) {
    events.instant("interrupted", 0, now, true);
    events.out.write("\"reason\":\"");
    write_json_escaped(sink, ending->reason);
    events.out.write("\"");
    events.close_args();
  } else if (ending != nullptr && !ending->error.empty()) {
    events.instant("run stopped", 0, now, true);
    events.out.write("\"error\":\"");
    write_json_escaped(sink, ending->error);
    events.out.write("\"");
    events.close_args();
  } else if (ending != nullptr && !crash) {
    // The process ended with no test of its own to blame, as an exit from outside a test does.
    events.instant("process ended", 0, now, true);
    events.out.write("\"reason\":\"");
    write_json_escaped(sink, ending->reason);
    events.out.write("\"");
    events.close_args();
  } else if (ending == nullptr && !running_.empty()) {
    events.instant("run stopped", 0, now, true);
    events.out.write("\"reason\":\"a test failed and the run stops at the first failure\"");
    events.close_args();
  }
  std::string_view verdict = failed_ == 0 ? "passed" : "failed";
  if (crash) {
    verdict = "crashed";
  } else if (ending != nullptr && ending->interrupted) {
    verdict = "interrupted";
  } else if (ending != nullptr || !running_.empty()) {
    verdict = "stopped";
  }
  write_end(sink, now, verdict);
}

void TraceReport::write_end(ByteSink& sink, Clock::time_point now, std::string_view verdict) {
  EventWriter events{sink, origin_, process_};
  events.slice("run", "run", 0, origin_, now - origin_, verdict);
  events.number("passed", passed_);
  events.number("failed", failed_);
  events.number("ignored", ignored_);
  events.close_args();
  sink.write(tail);
}

}  // namespace testrun
