#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runner/notice/failure.hpp"

namespace testrun::test_support {

// Sets (or, with nullopt, unsets) environment variables for one scope and restores them after.
class ScopedEnv {
 public:
  using Setting = std::pair<const char*, std::optional<std::string>>;

  explicit ScopedEnv(std::vector<Setting> settings) {
    for (auto& [name, value] : settings) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      apply(name, value);
    }
  }
  ScopedEnv(const char* name, std::optional<std::string> value)
      : ScopedEnv(std::vector<Setting>{{name, std::move(value)}}) {}
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void apply(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::vector<Setting> saved_;
};

// The message of the fatal failure `action` raises (its notice on standard error is swallowed),
// or nothing when it returns normally.
template <class Action>
std::optional<std::string> failure_of(Action&& action) {
  ::testing::internal::CaptureStderr();
  std::optional<std::string> message;
  try {
    action();
  } catch (const Failure& failure) {
    message = failure.message();
  }
  ::testing::internal::GetCapturedStderr();
  return message;
}

}  // namespace testrun::test_support

// A raised failure ends the process in that build, so fatal paths cannot be observed in-process.
#if defined(TESTRUN_FAILURE_ABORTS)
#define TESTRUN_SKIP_IF_FAILURE_ABORTS() GTEST_SKIP() << "raised failures abort in this build"
#else
#define TESTRUN_SKIP_IF_FAILURE_ABORTS() static_cast<void>(0)
#endif
