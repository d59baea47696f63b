/*
 * Keeps the last measured time of each test by name and moves these records to and from a text
 * file of one line per test. Reading turns the file's bytes into records through parse_durations,
 * which undoes the escaping that text() applies. An update takes a lock, reads the file again,
 * lays the new records over the old and renames a finished copy into place. That read has to
 * happen under the lock, or records another process wrote in between would be lost. Problems come
 * back as values with a text, and one bad line discards the whole parse.
 */
#include "runner/selection/durations.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <system_error>
#include <utility>

#include "runner/text/write_all.hpp"

namespace testrun {
namespace {

// With tabs and line feeds in names escaped, the raw characters serve only as separators. The
// backslash is escaped too, so that a name holding a backslash and a t stays distinct from one
// holding a tab.
void append_escaped(std::string& out, std::string_view name) {
  for (const char c : name) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

std::optional<std::string> unescaped(std::string_view field) {
  std::string name;
  name.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      name += field[i];
      continue;
    }
    // Steps to the character after the backslash. A backslash at the end of the field has nothing
    // to escape and makes the field unusable, as an unknown letter does below.
    if (++i == field.size()) return std::nullopt;
    switch (field[i]) {
      case '\\': name += '\\'; break;
      case 't': name += '\t'; break;
      case 'n': name += '\n'; break;
      case 'r': name += '\r'; break;
      default: return std::nullopt;
    }
  }
  return name;
}

std::optional<std::chrono::nanoseconds> nanoseconds_of(std::string_view digits) {
  using Rep = std::chrono::nanoseconds::rep;
  Rep value = 0;
  // Checked before the conversion because from_chars accepts a leading minus sign: "-5" is refused
  // here, as are "+5", "5 " and an empty field.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A field of digits alone can still be too large: with a 64-bit Rep, 9223372036854775808 is one
  // past the maximum and gives no time.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return std::chrono::nanoseconds(value);
}

std::string error_text(int error) { return std::generic_category().message(error); }

// The whole file, or errno.
std::variant<std::string, int> file_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first, since close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return error;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

// Writes `bytes` to a new file beside `path` and renames it over `path`; errno on failure,
// with nothing left behind.
int replace_file(const std::string& path, std::string_view bytes) {
  // The process id keeps processes that update at once off each other's temporary file. It lies in
  // the same directory because rename cannot cross file systems.
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  // O_TRUNC empties a leftover of the same name, and O_NOFOLLOW makes the open fail if that name
  // is a symbolic link.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return errno;
  int error = 0;
  if (const std::error_code written = write_all(fd, bytes)) error = written.value();
  // Closing can report a write error that came late, so it counts before the rename; an earlier
  // error is kept as the more telling one.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

// Holds an exclusive lock on the directory that holds `path`, so that runs that end at once
// (the processes of `ctest -j`, shards on one machine) merge one after the other, and none puts
// back a file without another's records. No lock file is left behind; where the directory
// cannot be locked, the update goes ahead unlocked.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // "times" gives ".", "/times" gives "/", and "a/b/times" gives "a/b". The root needs its own
    // case, since the text before its slash is empty.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    // Waits until the present holder lets go. A signal restarts the wait; another error ends it
    // without the lock.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::optional<std::chrono::nanoseconds> Durations::of(std::string_view name) const {
  const auto found = records_.find(name);
  if (found == records_.end()) return std::nullopt;
  return found->second;
}

void Durations::record(std::string name, std::chrono::nanoseconds time) {
  records_.insert_or_assign(std::move(name), time);
}

void Durations::merge(const Durations& later) {
  for (const auto& [name, time] : later.records_) records_.insert_or_assign(name, time);
}

std::string Durations::text() const {
  std::string out;
  // The map iterates in name order, so equal records give identical text.
  for (const auto& [name, time] : records_) {
    append_escaped(out, name);
    out += '\t';
    out += std::to_string(time.count());
    out += '\n';
  }
  return out;
}

std::variant<Durations, DurationsProblem> parse_durations(std::string_view text) {
  Durations durations;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line may lack its line feed: "a\t5\nb\t7" gives the line "a\t5", then "b\t7" with
    // `end` at npos, which empties the text and ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // The first tab ends the name. A second one would fall into the digits and make the line
    // unusable, and so does a missing one, as on an empty line.
    const std::size_t tab = line.find('\t');
    std::optional<std::string> name;
    std::optional<std::chrono::nanoseconds> time;
    if (tab != std::string_view::npos) {
      name = unescaped(line.substr(0, tab));
      time = nanoseconds_of(line.substr(tab + 1));
    }
    if (!name || !time) {
      return DurationsProblem{"line " + std::to_string(line_number) +
                              " is not a test's name, a tab and its nanoseconds"};
    }
    durations.record(std::move(*name), *time);
  }
  return durations;
}

std::variant<Durations, DurationsProblem> read_durations_file(const std::string& path) {
  // Anything but a regular file is someone else's: a pipe would hold the run at its open, and
  // the update's rename would put a file in place of a device or a link.
  struct stat there {};
  // lstat looks at a link itself, not its target. When it fails, the open below meets the error
  // and reports it.
  if (::lstat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) {
    return DurationsProblem{path + " is not a regular file"};
  }
  std::variant<std::string, int> bytes = file_bytes(path);
  if (const int* error = std::get_if<int>(&bytes)) {
    if (*error == ENOENT) return Durations();
    return DurationsProblem{"cannot read " + path + ": " + error_text(*error)};
  }
  std::variant<Durations, DurationsProblem> parsed = parse_durations(std::get<std::string>(bytes));
  if (auto* problem = std::get_if<DurationsProblem>(&parsed)) {
    problem->text = path + ": " + problem->text;
  }
  return parsed;
}

std::optional<DurationsProblem> update_durations_file(const std::string& path,
                                                      const Durations& latest) {
  // The lock is on the directory because the rename replaces the file itself: a lock on the old
  // file would not hold back a process that opens the new one. It lasts until the function
  // returns, past the rename.
  const DirectoryLock lock(path);
  std::variant<Durations, DurationsProblem> now = read_durations_file(path);
  if (auto* problem = std::get_if<DurationsProblem>(&now)) {
    return DurationsProblem{"not written, since " + problem->text};
  }
  Durations merged = std::get<Durations>(std::move(now));
  merged.merge(latest);
  if (const int error = replace_file(path, merged.text())) {
    return DurationsProblem{"cannot write " + path + ": " + error_text(error)};
  }
  return std::nullopt;
}

}  // namespace testrun
