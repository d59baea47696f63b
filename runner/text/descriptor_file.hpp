#pragma once

#include <cstdint>
#include <system_error>

namespace testrun {

// The open file a descriptor referred to when this was made. A test may close the runner's
// descriptor and open a file of its own that gets the same number; a writer asks this before
// each write, so that it never writes into, or closes, a file it did not open.
class DescriptorFile {
 public:
  explicit DescriptorFile(int fd) noexcept;
  int fd() const noexcept { return fd_; }
  // False once the number refers to another file or to none; always false when it referred to
  // none at the start.
  bool unchanged() const noexcept { return !check(); }
  // Why a write must not go ahead: EBADF for no file, then or now; for another file, an error
  // that says so.
  std::error_code check() const noexcept;

 private:
  int fd_;
  bool known_ = false;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

}  // namespace testrun
