#include "runner/text/descriptor_file.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace testrun {
namespace {

enum class DescriptorFault { replaced = 1 };

class DescriptorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "testrun.descriptor"; }
  std::string message(int /*value*/) const override {
    return "the report's descriptor was closed, and its number now refers to another file";
  }
};

// The C library's fstat may go through fstatat with an empty path, which costs a path lookup
// on every report write; the plain system call does not.
int status_of(int fd, struct stat& status) noexcept {
#if defined(SYS_fstat)
  return static_cast<int>(::syscall(SYS_fstat, fd, &status));
#else
  return ::fstat(fd, &status);
#endif
}

// Initialised before main, so a crash path can name the error without a guard.
const DescriptorCategory descriptor_category;

}  // namespace

DescriptorFile::DescriptorFile(int fd) noexcept : fd_(fd) {
  struct stat status {};
  if (status_of(fd, status) != 0) return;
  known_ = true;
  device_ = status.st_dev;
  inode_ = status.st_ino;
}

std::error_code DescriptorFile::check() const noexcept {
  struct stat status {};
  if (!known_) return {EBADF, std::system_category()};
  if (status_of(fd_, status) != 0) return {errno, std::system_category()};
  if (status.st_dev == device_ && status.st_ino == inode_) return {};
  return {static_cast<int>(DescriptorFault::replaced), descriptor_category};
}

}  // namespace testrun
