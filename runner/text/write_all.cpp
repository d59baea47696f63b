/*
 * Repeats POSIX write on whatever is left of the view, so a short write resumes at the first byte
 * not yet taken.
 */
#include "runner/text/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace testrun {

std::error_code write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace testrun
