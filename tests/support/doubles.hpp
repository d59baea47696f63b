/*
 * Helpers for unit tests of code that reports on or runs test cases. RecordingWriter passes its
 * overrides that can fail through one private helper, which runs the hook, logs the call and only
 * then picks the result, so an operation made to fail is still in the log. ScratchPath owns a file
 * name rather than an open file, and clears whatever is there at both ends of its life. The free
 * functions build TestCase values around a plain function or a stored callable.
 */
#pragma once

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "runner/records/run_records.hpp"
#include "testrun/register.hpp"

namespace testrun::test_support {

// A writer that writes nothing and records each call as one line of text. It fails the
// operation named by `fail_on` with `fail_with`, and calls `on_call` before recording, so a
// test can look at the world at the moment the writer was reached.
class RecordingWriter final : public ReportFormatter {
 public:
  std::vector<std::string> calls;
  // Compared with the bare operation name given to `note`, so `finished` is failed with "result",
  // and a test's name plays no part.
  std::string fail_on;
  std::error_code fail_with = std::make_error_code(std::errc::io_error);
  std::function<void(std::string_view operation)> on_call;

  std::error_code discovery_start() override { return note("discovery_start", ""); }
  std::error_code test_discovered(const TestDescriptor& desc, std::string_view kind) override {
    return note("test_discovered", desc.name + " " + std::string(kind));
  }
  std::error_code discovery_finish(const ListingTally& t) override {
    return note("discovery_finish", "tests=" + std::to_string(t.test_count) +
                                        " benchmarks=" + std::to_string(t.benchmark_count) +
                                        " ignored=" + std::to_string(t.ignored_count));
  }
  std::error_code run_start(std::size_t count, std::optional<std::uint64_t> seed) override {
    return note("run_start", std::to_string(count) + " seed=" +
                                 (seed ? std::to_string(*seed) : std::string("none")));
  }
  std::error_code test_start(const TestDescriptor& desc) override {
    return note("test_start", desc.name);
  }
  std::error_code timeout(const TestDescriptor& desc) override {
    return note("timeout", desc.name);
  }
  std::error_code finished(const FinishedTest& finished, const RunTally& t) override {
    // The sum shows whether the tally was updated before the writer was called: one passed and one
    // failed test give "counted=2".
    const std::size_t counted = t.passed + t.failed + t.ignored + t.measured;
    return note("result", finished.descriptor.name + " out=" + std::string(finished.stdout_bytes.view()) +
                              " counted=" + std::to_string(counted));
  }
  IoResult<bool> run_finish(const RunTally& t) override {
    // An injected error takes the place of the verdict, which otherwise depends on failures alone,
    // so a run with only ignored tests still gives true.
    if (auto error = note("run_finish", "")) return error;
    return t.failed == 0;
  }
  // Returns nothing, so it cannot be made to fail, and it does not run `on_call`.
  void process_ending(const ProcessEnding& ending) noexcept override {
    calls.push_back("process_ending " + std::string(ending.test_name));
  }

 private:
  std::error_code note(std::string_view operation, const std::string& detail) {
    // The hook runs first, so it sees `calls` without the present operation.
    if (on_call) on_call(operation);
    calls.push_back(detail.empty() ? std::string(operation)
                                   : std::string(operation) + " " + detail);
    return operation == fail_on ? fail_with : std::error_code();
  }
};

// A path in the temporary directory, unique to this process and `tag`, removed afterwards.
class ScratchPath {
 public:
  // Two objects with the same tag in one process share a path, and each would remove the other's
  // file.
  explicit ScratchPath(std::string_view tag)
      : path_(std::filesystem::temp_directory_path() /
              ("testrun-" + std::to_string(::getpid()) + "-" + std::string(tag))) {
    // A file left by an earlier process with the same id would otherwise look like this test's
    // output.
    std::filesystem::remove(path_);
  }
  ScratchPath(const ScratchPath&) = delete;
  ScratchPath& operator=(const ScratchPath&) = delete;
  ~ScratchPath() {
    // The overload taking an error code keeps the destructor from throwing; a file that was never
    // written is no error.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  std::string str() const { return path_.string(); }
  bool exists() const { return std::filesystem::exists(path_); }
  // A missing file reads as empty text, so use `exists` to tell the two apart.
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void write(std::string_view text) const {
    // Replaces earlier contents. The temporary stream closes at the end of the statement, so a
    // read straight after sees the text.
    std::ofstream(path_, std::ios::binary) << text;
  }

 private:
  std::filesystem::path path_;
};

inline TestEntryResult passing_test() { return TestEntryResult::success(); }

inline TestCase make_test(std::string name) {
  TestCase test;
  test.desc.name = std::move(name);
  test.desc.source_path = "tests/unit/case.cpp";
  test.testfn = TestFunction::static_test(&passing_test);
  return test;
}

// A test registered at run time around `body`, declared at tests/t.cpp:40:8.
inline TestCase dynamic_case(std::string name, std::function<TestEntryResult()> body) {
  TestCase c;
  c.desc.name = std::move(name);
  c.desc.source_path = "tests/t.cpp";
  c.desc.start_line = 40;
  c.desc.start_col = 8;
  c.testfn.kind = TestFunction::Kind::dynamic_test;
  c.testfn.dynamic_test_fn = std::move(body);
  return c;
}

inline std::vector<std::string> names_of(const std::vector<TestCase>& cases) {
  std::vector<std::string> names;
  for (const TestCase& c : cases) names.push_back(c.desc.name);
  return names;
}

inline const std::string optimistic_name =
    "optimistic_update_tests::optimistic_update_helpers_exist_and_compile";
inline const std::string dashboard_name = "tests::dashboard_refresh_tests_ui_refresh_all_path";

// The two cases of the application, in registered order.
inline std::vector<TestCase> app_cases() {
  // This is also name order, "optimistic" coming before "tests", so sorting by name leaves the
  // list unchanged.
  return {make_test(optimistic_name), make_test(dashboard_name)};
}

}  // namespace testrun::test_support
