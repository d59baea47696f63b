#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace testrun {

// The last time each test took, by its full name.
class Durations {
 public:
  std::optional<std::chrono::nanoseconds> of(std::string_view name) const;
  // Replaces what was kept for `name`.
  void record(std::string name, std::chrono::nanoseconds time);
  // Each of `later`'s records replaces this one's of the same name; the others stay.
  void merge(const Durations& later);
  bool empty() const noexcept { return records_.empty(); }

  // The file's text: one line per test, in byte order of the names, each its name escaped
  // (backslash, tab, line feed and carriage return as \\, \t, \n and \r), a tab and its
  // nanoseconds in decimal.
  std::string text() const;

  friend bool operator==(const Durations&, const Durations&) = default;

 private:
  std::map<std::string, std::chrono::nanoseconds, std::less<>> records_;
};

// Why a durations file is left out, as a note says it.
struct DurationsProblem {
  std::string text;
  friend bool operator==(const DurationsProblem&, const DurationsProblem&) = default;
};

// The records of a file's text. A line that is not an escaped name, a tab and decimal digits
// makes the whole text unusable. When a name comes twice the later line wins, so files
// written apart may be joined end to end.
std::variant<Durations, DurationsProblem> parse_durations(std::string_view text);

// The records at `path`; a file that does not exist has none.
std::variant<Durations, DurationsProblem> read_durations_file(const std::string& path);

// Merges `latest` into what `path` holds now and puts the result in place at once (a file of
// its own beside it, renamed over it), so that a reader sees the old records or the new ones,
// never a part; updates at once from several processes take turns. A file that cannot be read,
// or not as durations, is left as it is.
std::optional<DurationsProblem> update_durations_file(const std::string& path,
                                                      const Durations& latest);

}  // namespace testrun
