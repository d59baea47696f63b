#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runner/records/run_records.hpp"
#include "runner/report/output.hpp"
#include "testrun/register.hpp"

namespace testrun::test_support {

// Summaries of the two-test runs, passing and with the dashboard test failing.
inline const std::string PASS_SUMMARY =
    "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
    "finished in 0.00s\n\n";
inline const std::string FAIL_SUMMARY =
    "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
    "finished in 0.00s\n\n";

inline TestDescriptor unit_descriptor(std::string name, std::uint64_t line = 1) {
  TestDescriptor d;
  d.name = std::move(name);
  d.source_path = "crates\\app\\src\\main.cpp";
  d.start_line = line;
  d.start_col = 8;
  d.end_line = line;
  d.end_col = 51;
  return d;
}

inline const TestDescriptor OPT =
    unit_descriptor("optimistic_update_tests::optimistic_update_helpers_exist_and_compile", 6920);
inline const TestDescriptor DASH =
    unit_descriptor("tests::dashboard_refresh_tests_ui_refresh_all_path", 6897);

// The shape of the failure notice a failing assertion leaves in the capture buffer.
inline const std::string NOTICE =
    "\nthread 'tests::dashboard_refresh_tests_ui_refresh_all_path' (7) panicked at "
    "crates\\app\\src\\main.cpp:6901:9:\nassertion failed: ui_receipt.succeeded\n"
    "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace\n";

// Drives one writer through a run the way the run loop does, collecting what it prints.
class RunDriver {
 public:
  std::shared_ptr<std::string> sink = std::make_shared<std::string>();
  std::unique_ptr<ReportFormatter> writer;
  RunTally tally;

  // `make` receives the output to hand to the writer under test.
  template <class Make>
  explicit RunDriver(Make make, bool color_terminal = false) {
    writer = make(string_output(sink, color_terminal));
  }

  void begin(std::size_t count, std::optional<std::uint64_t> seed = std::nullopt,
             std::size_t filtered_out = 0) {
    send(event::FilteredOut{filtered_out});
    send(event::RunBegins{count, seed});
  }
  void start(const TestDescriptor& desc) { send(event::TestBegins{desc}); }
  void slow(const TestDescriptor& desc) { send(event::TestSlow{desc}); }
  void finish(const TestDescriptor& desc, TestOutcome outcome, std::string output = {},
              std::optional<Duration> exec_time = std::nullopt) {
    send(event::TestFinished{FinishedTest{0, desc, std::move(outcome), exec_time, std::move(output)}});
  }
  void finish(FinishedTest finished) { send(event::TestFinished{std::move(finished)}); }
  // Ends the run with a run time that prints as 0.00s; returns the verdict.
  bool end(Duration run_time = Duration::from_millis(3)) {
    tally.run_time = run_time;
    const IoResult<bool> verdict = writer->run_finish(tally);
    EXPECT_FALSE(verdict.error()) << verdict.error().message();
    return verdict.value();
  }
  const std::string& text() const { return *sink; }

 private:
  void send(const RunEvent& e) {
    const std::error_code error = handle_event(e, tally, *writer);
    EXPECT_FALSE(error) << error.message();
  }
};

}  // namespace testrun::test_support
