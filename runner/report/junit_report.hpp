#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "runner/execution/records/run_records.hpp"
#include "runner/report/output.hpp"

namespace testrun {

// The class name and test name a test is filed under in the JUnit document.
std::pair<std::string, std::string> split_class_name(const TestDescriptor& desc);

// One JUnit XML document: the declaration at run start, everything else at run finish, since
// the suite's totals come before its entries. One line feed, at the very end.
class JunitReport final : public ReportFormatter {
 public:
  struct PendingResult {
    TestDescriptor descriptor;
    TestOutcome outcome;
    Duration duration;  // zero when none was measured
    std::string output;
  };

  explicit JunitReport(std::unique_ptr<ReportOutput> out) : out_(std::move(out)) {}

  // A listing in this format is printed by the pretty writer; the discovery events never
  // reach this one.
  std::error_code run_start(std::size_t test_count,
                            std::optional<std::uint64_t> shuffle_seed) override;
  std::error_code result(const TestDescriptor& desc, const TestOutcome& outcome,
                         const std::optional<Duration>& exec_time, std::string_view stdout_bytes,
                         const RunTally& tally) override;
  IoResult<bool> run_finish(const RunTally& tally) override;

 private:
  std::vector<PendingResult> pending_results_;
  std::unique_ptr<ReportOutput> out_;
};

}  // namespace testrun
