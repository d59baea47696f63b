#pragma once

// The assertions are public (<testrun/assert.hpp>); the record of a test's failed non-fatal
// checks is the runner's.
#include <optional>
#include <string>
#include <vector>

#include "runner/notice/context.hpp"
#include "runner/notice/failure.hpp"
#include "runner/registry/render.hpp"
#include "testrun/assert.hpp"

namespace testrun {

// The failed non-fatal checks of the test that runs on the calling thread: the worker keeps
// one around each test and fails the test at its end when it holds any.
class FailedChecks {
 public:
  FailedChecks() noexcept;  // becomes the calling thread's record
  ~FailedChecks();
  FailedChecks(const FailedChecks&) = delete;
  FailedChecks& operator=(const FailedChecks&) = delete;

  // The messages of the failed checks, one after the other; nothing when none failed.
  std::optional<std::string> summary() const;

  // Adds to the calling thread's record; false when the thread has none.
  static bool record(std::string message);

 private:
  std::vector<std::string> messages_;
  FailedChecks* outer_;
};

}  // namespace testrun
