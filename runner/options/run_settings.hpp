#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "runner/notice/notice.hpp"

namespace testrun {

// How each test of a run is executed.
enum class ExecutorKind : std::uint8_t {
  new_thread,  // a new thread per test
  reused,      // long-lived workers that take one test after another
  process,     // a child process per test
};

// How long one test may run.
struct TimeLimit {
  std::chrono::milliseconds length{};
  std::string shown;  // as messages give it, in seconds: "2", "0.5"
  friend bool operator==(const TimeLimit&, const TimeLimit&) = default;
};

// A limit of `millis` milliseconds, more than 0.
TimeLimit time_limit_of(std::uint64_t millis);

inline constexpr std::size_t default_worker_stack_size = 2 * 1024 * 1024;

// What the whole process lives by, from the environment alone: in force before the arguments
// are even collected, so that a failure among them already has its backtrace mode.
struct ProcessSettings {
  BacktraceMode backtrace = BacktraceMode::off;
  bool break_on_failure = false;  // a failure stops in an attached debugger
  std::size_t worker_stack_size = default_worker_stack_size;
  friend bool operator==(const ProcessSettings&, const ProcessSettings&) = default;
};

}  // namespace testrun
