#include <unistd.h>

#include <string>

#include "runner/notice/failure.hpp"
#include "runner/notice/thread_name.hpp"

namespace testrun {

void write_failure_notice(SourceLocation location, std::string_view message) {
  std::string notice = "\nthread '" + std::string(current_thread_name()) + "' (" +
                       std::to_string(::gettid()) + ") panicked at " + location.file + ":" +
                       std::to_string(location.line) + ":" + std::to_string(location.column) +
                       ":\n" + std::string(message) + "\n";
  [[maybe_unused]] auto n = ::write(2, notice.data(), notice.size());
}

void raise_failure(std::string message, SourceLocation location) {
  write_failure_notice(location, message);
  throw Failure(std::move(message));
}

}  // namespace testrun
