#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "runner/registry/outcome.hpp"
#include "runner/text/descriptor_file.hpp"
#include "runner/text/duration.hpp"
#include "runner/text/io_result.hpp"
#include "testrun/register.hpp"

namespace testrun {

// The --logfile file: created or emptied on open, written without buffering, so it is complete
// up to the last line written even if the process is stopped. A run writes one line per
// result, a listing one per listed test.
class LogFile {
 public:
  // Creates or empties the file at `path`.
  static IoResult<LogFile> create(const std::string& path);
  // The file --logfile names, or none when it names none.
  static IoResult<std::optional<LogFile>> open_requested(const std::optional<std::string>& path);

  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&& other) noexcept;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  std::error_code write_run_line(const TestDescriptor& desc, const TestOutcome& outcome,
                                 const std::optional<Duration>& exec_time);
  std::error_code write_listing_line(std::string_view kind_word, std::string_view name);

 private:
  // A test may close the number and open a file of its own under it: every write checks first.
  explicit LogFile(int fd) : fd_(fd), file_(fd) {}
  std::error_code write(std::string_view bytes);
  void close() noexcept;
  int fd_ = -1;
  DescriptorFile file_;
};

// The log line of one result: outcome text, name, optional time suffix, line feed.
std::string run_log_line(const TestDescriptor& desc, const TestOutcome& outcome,
                         const std::optional<Duration>& exec_time);

// The log line of one listed test: "KIND NAME" and a line feed.
std::string listing_log_line(std::string_view kind_word, std::string_view name);

}  // namespace testrun
