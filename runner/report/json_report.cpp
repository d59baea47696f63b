/*
 * Turns the events of a test listing or run into lines of JSON. Each handler puts its members into
 * a local JsonLine in the order they should appear, then hands the finished text to write_line,
 * through which all output passes. Building and escaping therefore happen before the lock is
 * taken, and only the write is serialized. process_ending sets ended_ under that same lock, and
 * events arriving later report success without writing.
 */
#include "runner/report/json_report.hpp"

#include "runner/report/attempts.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "runner/text/format.hpp"
#include "runner/text/markup.hpp"
#include "runner/text/number.hpp"
#include "runner/text/utf8.hpp"

namespace testrun {
namespace {

// "{ " members joined by ", " " }\n"; values are written already in their JSON form.
class JsonLine {
 public:
  // Neither part is escaped here, so the value must already be valid JSON and the key must need no
  // escaping.
  JsonLine& raw(std::string_view key, std::string_view value) {
    // Only the first member goes without a separator: type "suite" followed by tests 3 finishes as
    // { "type": "suite", "tests": 3 }.
    text_ += first_ ? "\"" : ", \"";
    first_ = false;
    text_ += key;
    text_ += "\": ";
    text_ += value;
    return *this;
  }
  // Adds quotes but no escaping, so it suits fixed words only; anything that could hold a quote or
  // backslash goes through text().
  JsonLine& word(std::string_view key, std::string_view constant) {
    return raw(key, std::string("\"").append(constant).append("\""));
  }
  // Texts the runner did not write (names, messages, output) may hold invalid UTF-8.
  JsonLine& text(std::string_view key, std::string_view value) {
    // Invalid bytes are replaced before escaping, and valid text skips that extra pass.
    const std::string escaped = is_valid_utf8(value) ? escape_json(value)
                                                     : escape_json(replace_invalid_utf8(value));
    return raw(key, "\"" + escaped + "\"");
  }
  JsonLine& number(std::string_view key, std::uint64_t value) {
    return raw(key, std::to_string(value));
  }
  JsonLine& boolean(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
  // Written without quotes, so readers get a number, not a string.
  JsonLine& seconds(std::string_view key, Duration value) {
    return raw(key, format_shortest_secs(value));
  }
  std::string finish() const { return text_ + " }\n"; }

 private:
  std::string text_ = "{ ";
  bool first_ = true;
};

}  // namespace

std::error_code JsonReport::write_line(const std::string& line) {
  const std::lock_guard<CrashLock> hold(lock_);
  // Checked under the lock, so no line can start once process_ending has set the flag.
  if (ended_) return {};
  // Declared after hold and so destroyed before it: the mark is gone by the time the lock is
  // released.
  const CrashLock::Writing writing(lock_);
  return out_->write_all(line);
}

void JsonReport::process_ending(const ProcessEnding& /*ending*/) noexcept {
  // The wait is bounded so that a dying process cannot hang here. Without the lock, ended_ is left
  // untouched and there is nothing to unlock.
  if (!lock_.try_lock_for(crash_patience)) return;
  ended_ = true;
  lock_.unlock();
}

std::error_code JsonReport::discovery_start() {
  return write_line(JsonLine().word("type", "suite").word("event", "discovery").finish());
}

std::error_code JsonReport::test_discovered(const TestDescriptor& desc,
                                            std::string_view kind_word) {
  // Every member is present on each line; a test without an ignore message gets an empty string,
  // whereas finished() leaves such a member out.
  return write_line(JsonLine()
                             .word("type", kind_word)
                             .word("event", "discovered")
                             .text("name", desc.name)
                             .boolean("ignore", desc.ignore)
                             .text("ignore_message", desc.ignore_message.value_or(""))
                             .text("source_path", desc.source_path)
                             .number("start_line", desc.start_line)
                             .number("start_col", desc.start_col)
                             .number("end_line", desc.end_line)
                             .number("end_col", desc.end_col)
                             .finish());
}

// The total adds tests and benchmarks only: 5 tests and 2 benchmarks give 7, whatever the ignored
// count.
std::error_code JsonReport::discovery_finish(const ListingTally& tally) {
  return write_line(JsonLine()
                             .word("type", "suite")
                             .word("event", "completed")
                             .number("tests", tally.test_count)
                             .number("benchmarks", tally.benchmark_count)
                             .number("total", tally.test_count + tally.benchmark_count)
                             .number("ignored", tally.ignored_count)
                             .finish());
}

std::error_code JsonReport::run_start(std::size_t test_count,
                                      std::optional<std::uint64_t> shuffle_seed) {
  JsonLine line;
  line.word("type", "suite").word("event", "started").number("test_count", test_count);
  // Tests whether a seed is present, not its value, so a seed of 0 is still written.
  if (shuffle_seed) line.number("shuffle_seed", *shuffle_seed);
  return write_line(line.finish());
}

std::error_code JsonReport::test_start(const TestDescriptor& desc) {
  return write_line(
      JsonLine().word("type", "test").word("event", "started").text("name", desc.name).finish());
}

std::error_code JsonReport::timeout(const TestDescriptor& desc) {
  return write_line(
      JsonLine().word("type", "test").word("event", "timeout").text("name", desc.name).finish());
}

std::error_code JsonReport::finished(const FinishedTest& finished, const RunTally& tally) {
  using Kind = TestOutcome::Kind;
  const TestDescriptor& desc = finished.descriptor;
  const TestOutcome& outcome = finished.outcome;
  JsonLine line;
  line.word("type", "test").text("name", desc.name);
  // Benchmarks leave early, so their lines carry no attempt, exec_time or stdout.
  if (outcome.kind == Kind::benchmarked) {
    // Figures in whole nanoseconds, as the console shows them.
    line.word("event", "bench")
        .number("median", round_to_whole(outcome.bench.median_ns))
        .number("deviation", round_to_whole(outcome.bench.spread_ns));
    return write_line(line.finish());
  }

  switch (outcome.kind) {
    case Kind::ok: line.word("event", "ok"); break;
    case Kind::ignored: line.word("event", "ignored"); break;
    // Covers both kinds of failure and timed_out, which the reason member below tells apart.
    default: line.word("event", "failed"); break;
  }
  // A first attempt is left unnumbered; a second one adds "attempt": 2.
  if (finished.attempt > 1) line.number("attempt", finished.attempt);
  if (finished.exec_time) line.seconds("exec_time", *finished.exec_time);
  const ShownOutput output(finished);
  // A passing test shows its output only when the tally asks for it; other results show theirs
  // whenever there is some.
  const bool show_output = !output.view().empty() && (tally.show_output || outcome.kind != Kind::ok);
  if (show_output) line.text("stdout", output.view());
  switch (outcome.kind) {
    case Kind::failed_with_message: line.text("message", outcome.message); break;
    case Kind::ignored:
      if (desc.ignore_message) line.text("message", *desc.ignore_message);
      break;
    case Kind::timed_out: line.word("reason", "time limit exceeded"); break;
    default: break;
  }
  return write_line(line.finish());
}

// A write error takes the place of the verdict. Failed tests are not an error: they give a false
// result.
IoResult<bool> JsonReport::run_finish(const RunTally& tally) {
  const bool success = tally.failed == 0;
  JsonLine line;
  line.word("type", "suite")
      .word("event", success ? "ok" : "failed")
      .number("passed", tally.passed)
      .number("failed", tally.failed)
      .number("ignored", tally.ignored)
      .number("measured", tally.measured)
      .number("filtered_out", tally.filtered_out);
  if (tally.run_time) line.seconds("exec_time", *tally.run_time);
  if (auto error = write_line(line.finish())) return error;
  return success;
}

}  // namespace testrun
