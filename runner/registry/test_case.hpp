#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runner/notice/source_location.hpp"

namespace testrun {

enum class TestKind : std::uint8_t { unit, integration, documentation, unknown };

struct PanicExpectation {
  enum class Kind : std::uint8_t { not_expected, expected, expected_with_text };
  Kind kind = Kind::not_expected;
  std::string text;  // only for expected_with_text: the failure message must contain it

  static PanicExpectation not_expected() { return {}; }
  static PanicExpectation expected() { return {Kind::expected, {}}; }
  static PanicExpectation expected_with_text(std::string text) {
    return {Kind::expected_with_text, std::move(text)};
  }
  friend bool operator==(const PanicExpectation&, const PanicExpectation&) = default;
};

// Benchmark names that are to be measured are filled out on the right in the console report.
enum class NamePadding : std::uint8_t { none, pad_on_right };

struct TestDescriptor {
  std::string name;
  NamePadding padding = NamePadding::none;
  bool ignore = false;
  std::optional<std::string> ignore_message;
  std::string source_path;
  std::uint64_t start_line = 0;
  std::uint64_t start_col = 0;
  std::uint64_t end_line = 0;
  std::uint64_t end_col = 0;
  PanicExpectation panic_expectation;
  bool compile_fail = false;
  bool no_run = false;
  TestKind kind = TestKind::unit;

  friend bool operator==(const TestDescriptor&, const TestDescriptor&) = default;
};

// Where a failure without a location of its own is placed: the test's declaration. Valid
// while `desc` is; allocates nothing, so crash handlers may use it.
inline SourceLocation location_of(const TestDescriptor& desc) noexcept {
  return {desc.source_path.c_str(), static_cast<std::uint32_t>(desc.start_line),
          static_cast<std::uint32_t>(desc.start_col)};
}

// Success, or failure carrying an error text.
class TestEntryResult {
 public:
  static TestEntryResult success() { return TestEntryResult{}; }
  static TestEntryResult failure(std::string text) { return TestEntryResult{std::move(text)}; }

  bool is_success() const { return !error_.has_value(); }
  const std::string& error() const { return *error_; }

 private:
  TestEntryResult() = default;
  explicit TestEntryResult(std::string text) : error_(std::move(text)) {}
  std::optional<std::string> error_;
};

class Bencher;

using StaticTestFn = TestEntryResult (*)();
using StaticBenchFn = TestEntryResult (*)(Bencher&);

struct TestFunction {
  enum class Kind : std::uint8_t { static_test, static_benchmark, dynamic_test, dynamic_benchmark };
  Kind kind = Kind::static_test;
  StaticTestFn test = nullptr;      // static_test
  StaticBenchFn benchmark = nullptr;  // static_benchmark
  std::function<TestEntryResult()> dynamic_test_fn;           // dynamic_test
  std::function<TestEntryResult(Bencher&)> dynamic_bench_fn;  // dynamic_benchmark

  static TestFunction static_test(StaticTestFn fn) {
    TestFunction f;
    f.kind = Kind::static_test;
    f.test = fn;
    return f;
  }
  static TestFunction static_benchmark(StaticBenchFn fn) {
    TestFunction f;
    f.kind = Kind::static_benchmark;
    f.benchmark = fn;
    return f;
  }
  // Built at run time, from any callable (a closure that holds state, too).
  static TestFunction dynamic_test(std::function<TestEntryResult()> fn) {
    TestFunction f;
    f.kind = Kind::dynamic_test;
    f.dynamic_test_fn = std::move(fn);
    return f;
  }
  static TestFunction dynamic_benchmark(std::function<TestEntryResult(Bencher&)> fn) {
    TestFunction f;
    f.kind = Kind::dynamic_benchmark;
    f.dynamic_bench_fn = std::move(fn);
    return f;
  }
  bool is_benchmark() const {
    return kind == Kind::static_benchmark || kind == Kind::dynamic_benchmark;
  }
};

struct TestCase {
  TestDescriptor desc;
  TestFunction testfn;
};

// Maps a test body's termination value to an entry result: status 0 is success.
TestEntryResult check_termination(std::int32_t status);
inline TestEntryResult check_termination() { return TestEntryResult::success(); }

}  // namespace testrun
