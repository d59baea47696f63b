#pragma once

// The assertions are public (<testrun/assert.hpp>); the record of a test's failed non-fatal
// checks is the runner's.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/notice/failure.hpp"
#include "runner/registry/render.hpp"
#include "testrun/assert.hpp"
#include "testrun/failure.hpp"

namespace testrun {

// The failed non-fatal checks of the test that runs on the calling thread: the worker keeps
// one around each test and fails the test at its end when it holds any. Threads the test
// starts through start_thread record into it too, until the summary is taken.
class FailedChecks {
 public:
  FailedChecks() noexcept;  // becomes the calling thread's record
  ~FailedChecks();
  FailedChecks(const FailedChecks&) = delete;
  FailedChecks& operator=(const FailedChecks&) = delete;

  // The messages of the failed checks, one after the other; nothing when none failed. Later
  // checks of other threads find no record.
  std::optional<std::string> summary() const;

  // Adds to the calling thread's record; false when the thread has none.
  static bool record(std::string message);

  struct Shared;
  // The calling thread's record made reachable from other threads; null when it has none.
  static std::shared_ptr<Shared> share_current();
  // Makes a shared record the calling thread's while it lives.
  class Joined {
   public:
    explicit Joined(std::shared_ptr<Shared> shared) noexcept;
    ~Joined();
    Joined(const Joined&) = delete;
    Joined& operator=(const Joined&) = delete;

   private:
    std::shared_ptr<Shared> shared_;
    Shared* outer_;
  };

 private:
  std::vector<std::string> messages_;  // until shared
  std::shared_ptr<Shared> shared_;
  FailedChecks* outer_;
};

}  // namespace testrun
