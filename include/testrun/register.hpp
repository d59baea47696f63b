#pragma once

// The records of a test list, for a program that builds tests at run time or hands the runner a
// list of its own: TestDescriptor, TestFunction, TestCase, register_test and the runner's entries,
// with all that <testrun/testrun.hpp> declares.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "source_location.hpp"
#include "test_entry.hpp"
#include "testrun.hpp"

namespace testrun {

struct PanicExpectation {
  enum class Kind : std::uint8_t { not_expected, expected, expected_with_text };
  Kind kind = Kind::not_expected;
  std::string text;  // only for expected_with_text: the failure message must contain it

  static PanicExpectation not_expected() { return {}; }
  static PanicExpectation expected() { return {Kind::expected, {}}; }
  static PanicExpectation expected_with_text(std::string text) {
    return {Kind::expected_with_text, std::move(text)};
  }
  friend bool operator==(const PanicExpectation& a, const PanicExpectation& b) {
    return a.kind == b.kind && a.text == b.text;
  }
  friend bool operator!=(const PanicExpectation& a, const PanicExpectation& b) { return !(a == b); }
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
  // A time limit of its own, in milliseconds, in place of TESTRUN_TIMEOUT's; 0 for none.
  std::uint64_t time_limit_ms = 0;
  // How a JUnit document files it where its own framework says (a test of another executable):
  // the framework's classname and name. Empty: filed by its name.
  std::string report_class;
  std::string report_name;

  friend bool operator==(const TestDescriptor& a, const TestDescriptor& b) {
    return a.name == b.name && a.padding == b.padding && a.ignore == b.ignore &&
           a.ignore_message == b.ignore_message && a.source_path == b.source_path &&
           a.start_line == b.start_line && a.start_col == b.start_col && a.end_line == b.end_line &&
           a.end_col == b.end_col && a.panic_expectation == b.panic_expectation &&
           a.compile_fail == b.compile_fail && a.no_run == b.no_run && a.kind == b.kind &&
           a.time_limit_ms == b.time_limit_ms && a.report_class == b.report_class &&
           a.report_name == b.report_name;
  }
  friend bool operator!=(const TestDescriptor& a, const TestDescriptor& b) { return !(a == b); }
};

// Where a failure without a location of its own is placed: the test's declaration. Valid
// while `desc` is; allocates nothing, so crash handlers may use it.
inline SourceLocation location_of(const TestDescriptor& desc) noexcept {
  return {desc.source_path.c_str(), static_cast<std::uint32_t>(desc.start_line),
          static_cast<std::uint32_t>(desc.start_col)};
}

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

// A view of a list of tests: an array, a std::vector or a std::span of test pointers. It
// converts to std::span<const TestCase* const> where the standard library has one.
class TestList {
 public:
  using value_type = const TestCase*;
  using iterator = const TestCase* const*;

  constexpr TestList() noexcept = default;
  constexpr TestList(const TestCase* const* first, std::size_t size) noexcept : first_(first), size_(size) {}
  template <std::size_t Size>
  constexpr TestList(const TestCase* const (&tests)[Size]) noexcept : first_(tests), size_(Size) {}
  template <std::size_t Size>
  constexpr TestList(const TestCase* (&tests)[Size]) noexcept : first_(tests), size_(Size) {}
  // Any contiguous list with data() and size().
  template <class List, class = std::enable_if_t<std::is_convertible_v<
                            decltype(std::declval<const List&>().data()), const TestCase* const*>>>
  constexpr TestList(const List& tests) noexcept : first_(tests.data()), size_(tests.size()) {}

  constexpr iterator begin() const noexcept { return first_; }
  constexpr iterator end() const noexcept { return first_ + size_; }
  constexpr const TestCase* const* data() const noexcept { return first_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr const TestCase* operator[](std::size_t index) const noexcept { return first_[index]; }

  template <class Span, class = std::enable_if_t<std::is_constructible_v<Span, const TestCase* const*, std::size_t>>>
  constexpr operator Span() const noexcept {
    return Span(first_, size_);
  }

 private:
  const TestCase* const* first_ = nullptr;
  std::size_t size_ = 0;
};

// Every test declared with TESTRUN_TEST / TESTRUN_BENCH in the program, in ascending byte order
// of name. Declarations register themselves before main; the list is sorted once on first use.
TestList registered_tests();

// Adds a test built at run time (before the runner starts), for generated suites; its function
// may be static or a closure (TestFunction::dynamic_test). The name must be unique, or the run
// refuses to start; the list is re-sorted on the next registered_tests(). Call it from a static
// initializer, or before TESTRUN_MAIN's runner starts in a main of your own:
//
//   const bool registered = [] {
//     for (const std::string& file : sample_files()) {
//       testrun::TestCase c;
//       c.desc.name = "samples::" + file;
//       c.desc.source_path = __FILE__;
//       c.testfn = testrun::TestFunction::dynamic_test([file] {
//         TESTRUN_ASSERT(parses(file));
//         return testrun::TestEntryResult::success();
//       });
//       testrun::register_test(std::move(c));
//     }
//     return true;
//   }();
void register_test(TestCase test);

// The runner's entry for a build-time test list: collects the process arguments, copies the
// cases and runs the whole program. Returns the exit status (0 or 101).
int run_static_tests(int argc, char** argv, TestList tests);

// The same for a list that may also hold tests built at run time (closures): the entry of a
// program made of declarations and register_test.
int run_tests_main(int argc, char** argv, TestList tests);

// Parses the options, then prints the help, lists, or runs. Returns the exit status.
int runner_main(const std::vector<std::string>& arguments, std::vector<TestCase> tests);

// The process entry: names the main thread "main", calls the runner inside a failure boundary
// and gives 101 if a failure escapes.
int process_main(int argc, char** argv);

}  // namespace testrun
