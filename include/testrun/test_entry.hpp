#pragma once

#include <cstdint>
#include <iosfwd>

namespace testrun {

enum class TestKind : std::uint8_t { unit, integration, documentation, unknown };

// Success, or failure carrying an error text.
class TestEntryResult {
 public:
  static TestEntryResult success() noexcept { return TestEntryResult{}; }
  static TestEntryResult failure(std::string text);

  TestEntryResult(const TestEntryResult& other);
  TestEntryResult(TestEntryResult&& other) noexcept : error_(other.error_) { other.error_ = nullptr; }
  TestEntryResult& operator=(const TestEntryResult& other);
  TestEntryResult& operator=(TestEntryResult&& other) noexcept {
    const TestEntryResult gone(static_cast<TestEntryResult&&>(*this));
    error_ = other.error_;
    other.error_ = nullptr;
    return *this;
  }
  ~TestEntryResult() {
    if (error_ != nullptr) release();
  }

  bool is_success() const noexcept { return error_ == nullptr; }
  const std::string& error() const noexcept { return *error_; }

 private:
  TestEntryResult() noexcept = default;
  void release() noexcept;
  std::string* error_ = nullptr;  // the failure's text; null for success
};

class Bencher;

using StaticTestFn = TestEntryResult (*)();
using StaticBenchFn = TestEntryResult (*)(Bencher&);

// Maps a test body's termination value to an entry result: status 0 is success.
TestEntryResult check_termination(std::int32_t status);
inline TestEntryResult check_termination() noexcept { return TestEntryResult::success(); }

}  // namespace testrun
