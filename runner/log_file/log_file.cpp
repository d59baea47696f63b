/*
 * Owns the log file's descriptor and writes run results and listed tests to it as single lines.
 * The free functions build the text, and both line writers pass it to one private write, which
 * checks that the descriptor still refers to the log before using it. The number and its
 * DescriptorFile record travel together through moves, and closing depends on that record too.
 */
#include "runner/log_file/log_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "runner/text/format.hpp"
#include "runner/text/markup.hpp"
#include "runner/text/write_all.hpp"

namespace testrun {

IoResult<LogFile> LogFile::create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // With standard output or error closed the file would take its number, and the report or the
  // notices would go into the log; it moves above them, so those writes still fail.
  if (fd >= 0 && fd <= STDERR_FILENO) {
    // Takes the lowest free number from 3 up: with standard error closed, open may return 2, and
    // the copy then gets 3 or higher.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // close may overwrite errno, so the value from fcntl is kept for the error return below when
    // the copy fails.
    const int saved_errno = errno;
    ::close(fd);
    fd = moved;
    errno = saved_errno;
  }
  if (fd < 0) return std::error_code(errno, std::system_category());
  return LogFile(fd);
}

IoResult<std::optional<LogFile>> LogFile::open_requested(const std::optional<std::string>& path) {
  // No path is a success holding an empty optional, which callers can tell from a failed open.
  if (!path) return std::optional<LogFile>();
  IoResult<LogFile> created = create(*path);
  if (!created.has_value()) return created.error();
  return std::optional<LogFile>(std::move(created).value());
}

LogFile::LogFile(LogFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), file_(std::exchange(other.file_, DescriptorFile(-1))) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    file_ = std::exchange(other.file_, DescriptorFile(-1));
  }
  return *this;
}

LogFile::~LogFile() { close(); }

void LogFile::close() noexcept {
  // A number a test reused names its file now, not ours.
  if (fd_ >= 0 && file_.unchanged()) ::close(fd_);
  // Cleared even when the descriptor was left open, so a later write reports bad_file_descriptor.
  fd_ = -1;
}

std::error_code LogFile::write_run_line(const TestDescriptor& desc, const TestOutcome& outcome,
                                        const std::optional<Duration>& exec_time) {
  return write(run_log_line(desc, outcome, exec_time));
}

std::error_code LogFile::write_listing_line(std::string_view kind_word, std::string_view name) {
  return write(listing_log_line(kind_word, name));
}

std::error_code LogFile::write(std::string_view bytes) {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  if (std::error_code error = file_.check()) return error;
  return write_all(fd_, bytes);
}

std::string run_log_line(const TestDescriptor& desc, const TestOutcome& outcome,
                         const std::optional<Duration>& exec_time) {
  using Kind = TestOutcome::Kind;
  std::string line;
  switch (outcome.kind) {
    case Kind::ok: line = "ok"; break;
    case Kind::failed: line = "failed"; break;
    case Kind::failed_with_message: line = "failed: " + outcome.message; break;
    case Kind::ignored:
      // The reason comes from the descriptor, not from the outcome's message.
      line = desc.ignore_message ? "ignored: " + *desc.ignore_message : "ignored";
      break;
    case Kind::benchmarked: line = "bench"; break;
    case Kind::timed_out: line = "failed (time limit exceeded)"; break;
  }
  line += ' ';
  // A test "sum" that failed with message "boom" and has no time gives "failed: boom sum" and a
  // line feed.
  line += one_line(desc.name);
  if (exec_time) line += " <" + format_fixed_secs(*exec_time, 3) + ">";
  line += '\n';
  return line;
}

std::string listing_log_line(std::string_view kind_word, std::string_view name) {
  std::string line(kind_word);
  line += ' ';
  line += one_line(name);
  line += '\n';
  return line;
}

}  // namespace testrun
