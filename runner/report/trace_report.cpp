/*
 * Builds one JSON document piece by piece while tests run on several threads. test_start gives a
 * test a track and remembers its start; finished frees the track and turns the attempts into
 * slices, which gather in pending_ until a block is large enough to write. Two paths close the
 * document, run_finish and process_ending, and both go through write_unfinished. Whichever takes
 * the lock first sets complete_, after which the other methods add nothing. Events are formatted
 * by EventWriter, whose bytes reach their sink only when it is flushed or destroyed.
 */
#include "runner/report/trace_report.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>

#include "runner/text/markup.hpp"
#include "runner/text/number.hpp"
#include "runner/text/utf8.hpp"

namespace testrun {
namespace {

// The array is opened without an event. document_head adds the first one without a comma, so every
// later event can start with one and none has to know whether it is the first.
constexpr std::string_view head = R"({"traceEvents":[)";
constexpr std::string_view tail = "\n],\"displayTimeUnit\":\"ms\"}\n";
// Only finished waits for this size; run_start, timeout and run_finish write whatever is pending
// at once.
constexpr std::size_t write_at = 64 * 1024;  // bytes of events held before they go out
constexpr std::size_t ending_buffer_size = 4096;
constexpr std::string_view ended_meanwhile = "the process ended while this test was running";

using Clock = TraceReport::Clock;

std::chrono::nanoseconds nanos_of(Duration d) {
  return std::chrono::seconds(d.secs) + std::chrono::nanoseconds(d.nanos);
}

// One event at a time, gathered in a buffer of its own and handed on in one write, allocating
// nothing, so that the ending path can use it too.
class EventWriter final : public ByteSink {
 public:
  // Keeps a reference to the sink and a view of the process id, so both must outlive the writer.
  EventWriter(ByteSink& out, Clock::time_point origin, std::string_view pid) noexcept
      : out_(out), origin_(origin), pid_(pid) {}
  // The callers rely on this flush: they close the writer's scope before they look at pending_ or
  // write it, or the last event would be missing its end.
  ~EventWriter() { flush(); }
  EventWriter(const EventWriter&) = delete;
  EventWriter& operator=(const EventWriter&) = delete;

  void write(std::string_view bytes) override { put(bytes); }
  // What is already held goes out first, so the order of bytes is kept. With 500 of the 512 bytes
  // used, a 20-byte piece flushes the 500 and is then copied to the start; a piece longer than 512
  // bypasses the buffer.
  void put(std::string_view bytes) {
    if (bytes.size() > buffer_.size() - used_) {
      flush();
      if (bytes.size() > buffer_.size()) return out_.write(bytes);
    }
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  void flush() {
    if (used_ != 0) out_.write(std::string_view(buffer_.data(), used_));
    used_ = 0;
  }

  // Microseconds, the format's unit, to the nanosecond: "12.345".
  void micros(std::chrono::nanoseconds value) {
    // A negative time becomes 0, as for an attempt whose guessed start lies before the origin. For
    // 12045 ns the whole part is 12 and the rest 45, written digit by digit as ".045" so that the
    // leading zero stays.
    const auto count = std::max<std::chrono::nanoseconds::rep>(value.count(), 0);
    DecimalBuffer buffer;
    put(format_decimal(buffer, count / 1000));
    const auto part = count % 1000;
    const char fraction[] = {'.', static_cast<char>('0' + part / 100), static_cast<char>('0' + part / 10 % 10),
                             static_cast<char>('0' + part % 10)};
    put(std::string_view(fraction, sizeof fraction));
  }
  // `{"name":"NAME","ph":"PH","pid":P,"tid":T,"ts":TS`, NAME already escaped.
  void open(std::string_view escaped_name, std::string_view phase, std::size_t track, Clock::time_point at) {
    DecimalBuffer tid;
    put(",\n{\"name\":\"");
    put(escaped_name);
    put("\",\"ph\":\"");
    put(phase);
    put("\",\"pid\":");
    put(pid_);
    put(",\"tid\":");
    put(format_decimal(tid, track));
    put(",\"ts\":");
    micros(at - origin_);
  }
  // Starts with a comma, so it can only follow another member, such as the outcome that slice
  // writes. After instant, whose args are still empty, the first member has to be put by hand.
  void text(std::string_view key, std::string_view value) {
    put(",\"");
    put(key);
    put("\":\"");
    write_json_escaped(*this, value);
    put("\"");
  }
  void number(std::string_view key, std::size_t value) {
    DecimalBuffer buffer;
    put(",\"");
    put(key);
    put("\":");
    put(format_decimal(buffer, value));
  }

  // A complete slice, its args open after the outcome.
  void slice(std::string_view escaped_name, std::string_view category, std::size_t track, Clock::time_point start,
             std::chrono::nanoseconds length, std::string_view outcome) {
    // The caller may add members with text and number, and must then call close_args, which closes
    // both the args and the event.
    open(escaped_name, "X", track, start);
    put(",\"dur\":");
    micros(length);
    put(",\"cat\":\"");
    put(category);
    put("\",\"args\":{\"outcome\":\"");
    put(outcome);
    put("\"");
  }
  // An instant, on `track` alone or, with `whole`, across the trace; its args open.
  void instant(std::string_view escaped_name, std::size_t track, Clock::time_point at, bool whole) {
    open(escaped_name, "i", track, at);
    put(whole ? R"(,"s":"g","args":{)" : R"(,"s":"t","args":{)");
  }
  void close_args() { put("}}"); }

  void track_name(std::size_t track, std::string_view name, std::size_t number) {
    DecimalBuffer tid, digits;
    put(",\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":");
    put(pid_);
    put(",\"tid\":");
    put(format_decimal(tid, track));
    put(",\"args\":{\"name\":\"");
    put(name);
    // Number 0 means the name stands alone, as for "runner"; 3 gives "worker 3".
    if (number != 0) {
      put(" ");
      put(format_decimal(digits, number));
    }
    put("\"}}");
  }

 private:
  ByteSink& out_;
  Clock::time_point origin_;
  std::string_view pid_;
  std::array<char, 512> buffer_;
  std::size_t used_ = 0;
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
  // The time limit is tested before the crash, so an attempt with both flags set reads "timed
  // out".
  return over_time_limit ? "timed out" : crashed ? "crashed" : "failed";
}

std::string_view message_of(const TestOutcome& outcome, std::string_view caught) {
  // The result is a view into one of the arguments, so it may be used only while they live.
  return outcome.kind == TestOutcome::Kind::failed_with_message ? std::string_view(outcome.message) : caught;
}

// Printable ASCII without a quote or a backslash: a JSON string's contents as it is.
bool plain_json(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

// A JSON string's contents, valid UTF-8 whatever the text held (a failure may quote any bytes).
std::string json_text(std::string_view text) {
  if (plain_json(text)) return std::string(text);
  // Invalid bytes are replaced before escaping, so the escaper is handed valid UTF-8 only.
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
    // After the first failed write the later pieces are dropped, so nothing is appended behind a
    // gap.
    if (!failed_) failed_ = static_cast<bool>(out_.write_all(bytes));
  }

 private:
  ReportOutput& out_;
  bool failed_ = false;
};

}  // namespace

// Members are initialised in the order of their declaration, not of this list. document_head reads
// origin_, pid_ and program_, so head_ must stay declared after them. The head and the ending
// buffer are made here because process_ending cannot allocate them later.
TraceReport::TraceReport(std::unique_ptr<ReportOutput> out, std::string_view program, Now now)
    : now_(now),
      origin_(now()),
      pid_(std::to_string(::getpid())),
      program_(json_text(program)),
      head_(document_head()),
      out_(std::move(out)),
      ending_buffer_(std::make_unique<char[]>(ending_buffer_size)) {
  pending_.reserve(write_at + ending_buffer_size);
}

bool TraceReport::Running::is(std::string_view test) const {
  // An empty name means that escaping changed nothing, so the escaped form can be compared with
  // the raw name directly.
  return name.empty() ? escaped == test : name == test;
}

std::string TraceReport::document_head() const {
  std::string text(head);
  StringSink sink(text);
  EventWriter events(sink, origin_, pid_);
  // This event is spelled out instead of going through open, because it is the first in the array
  // and must not begin with a comma.
  events.put("\n{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":");
  events.put(pid_);
  events.put(",\"tid\":0,\"args\":{\"name\":\"");
  events.put(program_);
  events.put("\"}}");
  events.track_name(0, "runner", 0);
  // The return value is formed before the writer is destroyed, so its destructor would add the
  // last bytes too late.
  events.flush();
  return text;
}

std::error_code TraceReport::run_start(std::size_t /*test_count*/, std::optional<std::uint64_t> /*shuffle_seed*/) {
  const std::lock_guard<CrashLock> hold(lock_);
  if (started_ || complete_) return {};
  started_ = true;
  pending_.append(head_);
  return write_pending();
}

// Gives out the lowest free track, so later tests reuse tracks. Track numbers are one above the
// index, because 0 is the runner's: with busy_ as {true, false, true} the result is 2. A new track
// also gets its naming event in pending_. The caller holds the lock.
std::size_t TraceReport::take_track() {
  const auto free = std::find(busy_.begin(), busy_.end(), false);
  if (free != busy_.end()) {
    *free = true;
    return static_cast<std::size_t>(free - busy_.begin()) + 1;
  }
  busy_.push_back(true);
  StringSink sink(pending_);
  EventWriter(sink, origin_, pid_).track_name(busy_.size(), "worker", busy_.size());
  return busy_.size();
}

std::error_code TraceReport::test_start(const TestDescriptor& desc) {
  // Most names need no escaping: then the escaped copy is the only one kept.
  Running began{json_text(desc.name), {}, 0, now_()};
  if (began.escaped != desc.name) began.name = desc.name;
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
  const auto ran = std::find_if(running_.begin(), running_.end(), [&](const Running& r) { return r.is(desc.name); });
  StringSink sink(pending_);
  {
    EventWriter events(sink, origin_, pid_);
    // A test that is not in running_ is reported on the runner's track, 0.
    events.instant("running for over 60 seconds", ran != running_.end() ? ran->track : 0, now, false);
    events.put("\"test\":\"");
    events.put(ran != running_.end() ? ran->escaped : json_text(desc.name));
    events.put("\"");
    events.close_args();
  }
  // Written at once, not held for a full block, so a slow test shows in the output while it still
  // runs.
  return write_pending();
}

std::error_code TraceReport::finished(const FinishedTest& finished, const RunTally& /*tally*/) {
  const std::lock_guard<CrashLock> hold(lock_);
  if (complete_) return {};
  const auto ran = std::find_if(running_.begin(), running_.end(),
                                [&](const Running& r) { return r.is(finished.descriptor.name); });
  std::size_t track = 0;
  std::string escaped;
  if (ran != running_.end()) {
    track = ran->track;
    // The track is free for the next test from here on. The name is moved out before the entry is
    // erased, as the slices below still need it.
    busy_[track - 1] = false;
    escaped = std::move(ran->escaped);
    running_.erase(ran);
  } else {
    escaped = json_text(finished.descriptor.name);
  }
  const TestOutcome& outcome = finished.outcome;
  // An ignored test gets no slice, only a place in the run's totals, but any track it held has
  // been given back above.
  if (outcome.kind == TestOutcome::Kind::ignored) {
    ++ignored_;
    return {};
  }
  (outcome.counts_as_failure() ? failed_ : passed_) += 1;

  const std::string_view category = outcome.kind == TestOutcome::Kind::benchmarked ? "benchmark" : "test";
  const std::chrono::nanoseconds last_length = nanos_of(finished.elapsed);
  // The clock is read only where the executor gave no start or the result no time: the
  // attempts are then taken to have run back to back up to now.
  std::optional<Clock::time_point> now;
  // Reads the clock once and keeps the value, so a start and a length both derived from it agree.
  // With neither a start nor a time given, the slice starts at now and has length 0.
  const auto read_now = [&] { return now ? *now : *(now = now_()); };
  const Clock::time_point last_start = finished.started ? *finished.started : read_now() - last_length;
  StringSink sink(pending_);
  {
    EventWriter events(sink, origin_, pid_);
    Clock::time_point guessed = last_start;
    // Steps back over all failed attempts to find where the first would have begun. If the last
    // attempt starts at 100 ms and the failed ones took 30 and 20 ms, the guess is 50 ms, and the
    // loop below places them at 50 to 80 and 80 to 100.
    for (std::size_t i = finished.failed_attempts.size(); i-- > 0;) {
      guessed -= nanos_of(finished.failed_attempts[i].elapsed);
    }
    std::size_t number = 1;
    for (const FailedAttempt& attempt : finished.failed_attempts) {
      // A recorded start wins over the guess, and the next guess continues from the end of this
      // attempt.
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
    const std::chrono::nanoseconds length = last_length.count() != 0 ? last_length : read_now() - last_start;
    events.slice(escaped, category, track, last_start, length,
                 outcome_word(outcome, finished.crashed, finished.over_time_limit));
    events.number("attempt", number);
    const std::string_view message = message_of(outcome, finished.failure_message);
    if (!message.empty()) write_json_text(events, "message", message);
    events.close_args();
  }
  // The size is complete only now that the writer's scope has ended and flushed into pending_.
  if (pending_.size() < write_at) return {};
  return write_pending();
}

// The caller holds the lock. The block is cleared even when the write fails: the error is
// returned, and the same events are not sent a second time.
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
  // The document has already been closed, so only the verdict is left to give.
  if (complete_) return tally.failed == 0;
  complete_ = true;
  if (!started_) pending_.append(head_);
  StringSink sink(pending_);
  // This must run before running_ is cleared, since it reports the tests still listed there as
  // stopped.
  write_unfinished(sink, nullptr, now);
  running_.clear();
  if (auto error = write_pending()) return error;
  return tally.failed == 0;
}

void TraceReport::process_ending(const ProcessEnding& ending) noexcept {
  // Another thread may hold the lock, so the wait is bounded. If it runs out, the process ends
  // without this report being completed.
  if (!lock_.try_lock_for(crash_patience)) return;
  if (!complete_) {
    complete_ = true;
    const Clock::time_point now = now_();
    EndingSink out(*out_);
    // Without run_start the head is neither written nor pending, so it goes out first. Then come
    // the pending events and last the closing part, which keeps the document in order.
    if (!started_) out.write(head_);
    out.write(pending_);
    BufferedSink sink(std::span<char>(ending_buffer_.get(), ending_buffer_size), out);
    write_unfinished(sink, &ending, now);
    // write_unfinished has by now flushed its own writer into this sink, so this passes on the
    // final bytes before the output itself is flushed.
    sink.flush();
    out_->flush();
  }
  lock_.unlock();
}

// A run stopped by fail-fast leaves tests running that are never reported; an ending process
// leaves the one that ends it and the others it interrupts.
void TraceReport::write_unfinished(ByteSink& sink, const ProcessEnding* ending, Clock::time_point now) {
  EventWriter events(sink, origin_, pid_);
  const auto instant = [&](std::string_view name, std::size_t track, bool whole, std::string_view key,
                           std::string_view value) {
    events.instant(name, track, now, whole);
    events.put("\"");
    events.put(key);
    events.put("\":\"");
    write_json_escaped(events, value);
    events.put("\"");
    events.close_args();
  };
  // A crash is an ending that names a test and is neither an interruption nor an error of the run.
  // Only then is one test blamed and the others marked "interrupted".
  const bool crash = ending != nullptr && !ending->interrupted && ending->error.empty() && !ending->test_name.empty();
  for (const Running& r : running_) {
    const bool dying = crash && r.is(ending->test_name);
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
    // The crash is marked on the track of the test that caused it, so the chain below adds no
    // event for this case.
    if (dying) instant("process ended", r.track, false, "reason", ending->reason);
  }
  if (ending != nullptr && ending->interrupted) {
    instant("interrupted", 0, true, "reason", ending->reason);
  } else if (ending != nullptr && !ending->error.empty()) {
    instant("run stopped", 0, true, "error", ending->error);
  } else if (ending != nullptr && !crash) {
    // The process ended with no test of its own to blame, as an exit from outside a test does.
    instant("process ended", 0, true, "reason", ending->reason);
  } else if (ending == nullptr && !running_.empty()) {
    instant("run stopped", 0, true, "reason", "a test failed and the run stops at the first failure");
  }
  // The counts hold only tests that reported a result, so how the run ended overrides them. With
  // no failures yet but a test still running, the verdict is "stopped", not "passed".
  std::string_view verdict = failed_ == 0 ? "passed" : "failed";
  if (crash) {
    verdict = "crashed";
  } else if (ending != nullptr && ending->interrupted) {
    verdict = "interrupted";
  } else if (ending != nullptr || !running_.empty()) {
    verdict = "stopped";
  }
  // This slice comes last because its length and totals are known only at the end.
  events.slice("run", "run", 0, origin_, now - origin_, verdict);
  events.number("passed", passed_);
  events.number("failed", failed_);
  events.number("ignored", ignored_);
  events.close_args();
  events.put(tail);
}

}  // namespace testrun
