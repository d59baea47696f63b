#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace testrun::test_support {

// Points descriptor `fd` at `target`, or closes it when `target` is negative, until destroyed.
class Redirect {
 public:
  Redirect(int fd, int target) : fd_(fd), saved_(::dup(fd)) {
    if (target < 0) {
      ::close(fd);
    } else {
      ::dup2(target, fd);
    }
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;
  ~Redirect() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

// Sends descriptor `fd` to a fresh temporary file until destroyed; `text` is what reached it.
class CapturedDescriptor {
 public:
  // Without a file (see `ok`) the descriptor stays as it is.
  explicit CapturedDescriptor(int fd)
      : file_(::mkstemp(path_.data())), redirect_(fd, file_ < 0 ? fd : file_) {}
  CapturedDescriptor(const CapturedDescriptor&) = delete;
  CapturedDescriptor& operator=(const CapturedDescriptor&) = delete;
  ~CapturedDescriptor() {
    ::close(file_);
    ::unlink(path_.c_str());
  }

  bool ok() const { return file_ >= 0; }
  std::string text() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string path_ = "/tmp/testrun-descriptor-XXXXXX";
  int file_;
  Redirect redirect_;
};

}  // namespace testrun::test_support
