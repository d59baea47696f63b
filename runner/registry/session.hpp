#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/registry/property.hpp"
#include "testrun/skip.hpp"

namespace testrun {

// What a running test asks of the runner from inside: to be skipped, a directory of its own, and
// properties for its report.
// The worker keeps one for each test it runs; threads the test starts share it.
class TestSession : public std::enable_shared_from_this<TestSession> {
 public:
  // The name must stay as it is until finish().
  explicit TestSession(std::string_view test_name) noexcept : test_name_(test_name) {}
  TestSession(const TestSession&) = delete;
  TestSession& operator=(const TestSession&) = delete;

  struct Skip {
    std::optional<std::string> reason;
  };
  // The first request counts.
  void request_skip(std::optional<std::string> reason);
  std::optional<Skip> skipped() const;

  // A check the runner makes inside the test (the exception of should_throw) failed: the test
  // fails with this message, whatever it was expected to do. The first one counts.
  void fail_expectation(std::string message);
  std::optional<std::string> failed_expectation() const;

  // The test's directory, made on the first call under temp_base_directory(); raises a failure
  // at `at` when it cannot be made, or once the test has ended. The text stays put while the
  // session lives.
  const std::string& temp_dir(SourceLocation at);
  // At the test's end: the directory and all it holds are removed, or with `keep` left where
  // they are, and then its path is returned. Nothing when the test made none.
  std::optional<std::string> finish(bool keep);

  void record_property(std::string name, std::string value);
  std::vector<TestProperty> properties() const;

  // Makes the session the calling thread's while the scope lives.
  class Scope {
   public:
    explicit Scope(TestSession& session) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    TestSession* previous_;
  };
  // The calling thread's session, or null outside a test.
  static TestSession* current() noexcept;

 private:
  mutable std::mutex mutex_;
  std::string_view test_name_;
  std::optional<Skip> skip_;
  std::optional<std::string> failed_expectation_;
  std::optional<std::string> temp_dir_;
  std::vector<TestProperty> properties_;
  bool finished_ = false;
};

// $TMPDIR when it is set and not empty (against the working directory when relative), else /tmp.
std::string temp_base_directory();

// The name of a test's directory before its unique ending: the test's name with every run of
// characters other than letters, digits, '-', '_' and '.' made one '_', and cut to a length
// every file system takes.
std::string temp_dir_stem(std::string_view test_name);

}  // namespace testrun
