#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace testrun {

// The --logfile file: created or emptied on open, written without buffering, so it is complete
// up to the last line written even if the process is stopped.
class LogFile {
 public:
  // Creates or empties the file at `path`; on failure `error` is set and the file is not open.
  static LogFile create(const std::string& path, std::error_code& error);

  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&& other) noexcept;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  std::error_code write(std::string_view bytes);

 private:
  explicit LogFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace testrun
