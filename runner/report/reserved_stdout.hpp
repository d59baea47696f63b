#pragma once

#include "runner/report/output.hpp"

namespace testrun {

// For the length of a run whose report is a machine-readable document on standard output (and
// whose test output is captured): descriptor 1 then points at standard error (or /dev/null when
// that is closed), and the report writes to a private copy of the original. Whatever a test or
// any thread it starts writes to standard output, by std::cout, printf or write(2), cannot enter
// the document. A standard output closed at start stays closed for the report.
class ReservedStdout {
 public:
  explicit ReservedStdout(bool reserve);
  ~ReservedStdout();
  ReservedStdout(const ReservedStdout&) = delete;
  ReservedStdout& operator=(const ReservedStdout&) = delete;

  // The descriptor the report writes to.
  int report_fd() const { return saved_ >= 0 ? saved_ : 1; }

 private:
  int saved_ = -1;
  DescriptorFile saved_file_{-1};
};

}  // namespace testrun
