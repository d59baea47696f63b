#include "runner/report/reserved_stdout.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace testrun {

ReservedStdout::ReservedStdout(bool reserve) {
  if (!reserve) return;
  saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (saved_ < 0) return;  // closed: the report's writes fail as they would have
  saved_file_ = DescriptorFile(saved_);
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) return;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
}

ReservedStdout::~ReservedStdout() {
  // What tests left in C stdio's buffers goes where the rest of their output went.
  std::fflush(nullptr);
  // A test may have closed the copy and opened a file of its own under its number.
  if (saved_ < 0 || !saved_file_.unchanged()) return;
  ::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
}

}  // namespace testrun
