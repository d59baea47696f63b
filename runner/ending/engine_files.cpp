#include "runner/ending/engine_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace testrun {

std::error_code touch_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return {errno, std::system_category()};
  std::error_code error;
  if (::futimens(fd, nullptr) != 0) error = {errno, std::system_category()};
  ::close(fd);
  return error;
}

IoResult<EngineFiles> EngineFiles::create(const EngineProtocol& protocol) {
  EngineFiles files;
  if (protocol.premature_exit_file) {
    if (std::error_code error = touch_file(*protocol.premature_exit_file)) return error;
    files.premature_exit_file_ = *protocol.premature_exit_file;
  }
  if (protocol.shard && protocol.shard_status_file) {
    if (std::error_code error = touch_file(*protocol.shard_status_file)) return error;
  }
  return files;
}

EngineFiles::EngineFiles(EngineFiles&& other) noexcept
    : premature_exit_file_(std::exchange(other.premature_exit_file_, {})) {}

EngineFiles& EngineFiles::operator=(EngineFiles&& other) noexcept {
  if (this != &other) {
    EngineFiles old(std::move(*this));
    premature_exit_file_ = std::exchange(other.premature_exit_file_, {});
  }
  return *this;
}

EngineFiles::~EngineFiles() {
  if (!premature_exit_file_.empty()) ::unlink(premature_exit_file_.c_str());
}

}  // namespace testrun
