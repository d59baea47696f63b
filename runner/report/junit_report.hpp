#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "runner/records/run_records.hpp"
#include "runner/report/crash_lock.hpp"
#include "runner/report/output.hpp"
#include "runner/text/byte_sink.hpp"

namespace testrun {

// The class name and test name a test is filed under in the JUnit document.
std::pair<std::string, std::string> split_class_name(const TestDescriptor& desc);

// What a document holds beyond the form --format junit prints.
struct JunitSettings {
  std::string suite_name = "test";  // the testsuite's name and package
  // For a build engine's dashboards: each test's time as measured whatever the options, and
  // the run's on the suite; a message on every failure; ignored tests listed as skipped.
  bool for_dashboards = false;
};

// A build engine's document: for dashboards, the suite named after the program (the last part
// of its path), so that the documents of several programs merge without colliding.
JunitSettings engine_junit_settings(std::string_view program_path);

// Seconds in plain decimal, exact to the nanosecond ("0", "1.5", "0.08052"), allocating
// nothing, for an ending process; elsewhere times are the shortest form that reads back.
void write_secs(ByteSink& out, std::chrono::nanoseconds elapsed) noexcept;

// One JUnit XML document: the declaration at run start, everything else at run finish, since
// the suite's totals come before its entries. One line feed, at the very end.
//
// Each entry is rendered when its result arrives, and each running test's opening tag when it
// starts, so that a process ending in the middle of the run can still complete the document
// from prepared bytes: the entries so far, the dying test as a crash with its output and
// notice, the other running tests as interrupted, and the closing tags.
class JunitReport final : public ReportFormatter {
 public:
  explicit JunitReport(std::unique_ptr<ReportOutput> out, JunitSettings settings = {});

  // A listing in this format is printed by the pretty writer; the discovery events never
  // reach this one.
  std::error_code run_start(std::size_t test_count,
                            std::optional<std::uint64_t> shuffle_seed) override;
  std::error_code test_start(const TestDescriptor& desc) override;
  std::error_code finished(const FinishedTest& finished, const RunTally& tally) override;
  IoResult<bool> run_finish(const RunTally& tally) override;
  void process_ending(const ProcessEnding& ending) noexcept override;

 private:
  struct RunningCase {
    std::string name;
    std::string head;  // the entry's opening tag up to its time's value
    std::chrono::steady_clock::time_point started;
  };

  void add_entry(std::string entry, const TestDescriptor& desc, const TestOutcome& outcome);
  // With `ending` null, the document of a run that finished, with its time when not empty.
  // Allocates nothing but what `sink` does: an ending's sinks allocate nothing and never throw.
  void write_document(ByteSink& sink, const ProcessEnding* ending, std::string_view run_time);
  void write_unfinished(ByteSink& sink, const ProcessEnding& ending);

  const bool for_dashboards_;
  const std::string suite_open_;  // up to the value of errors

  // Everything below, and every write to out_, under the lock.
  CrashLock lock_;
  std::unique_ptr<ReportOutput> out_;
  std::string entries_;  // of the results so far, as the document will hold them
  std::size_t results_ = 0;
  std::size_t failures_ = 0;
  std::size_t ignored_ = 0;
  std::vector<RunningCase> running_;  // in the order they started
  bool declared_ = false;
  bool complete_ = false;  // nothing more may be written
  std::unique_ptr<char[]> ending_buffer_;  // set aside for process_ending, which cannot allocate
};

}  // namespace testrun
