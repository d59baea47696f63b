/*
 * Declares the reporter that turns discovery and run events into console text. It keeps its output
 * and settings but no results: what the closing sections and the verdict need arrives in the
 * tallies.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "runner/records/run_records.hpp"
#include "runner/report/console.hpp"
#include "runner/report/writers.hpp"
#include "runner/timing/exec_time.hpp"

namespace testrun {

// The default console report: one line per test, output sections, a summary line.
class PrettyReport final : public ReportFormatter {
 public:
  PrettyReport(std::unique_ptr<ReportOutput> output, ConsoleReportConfig config);

  std::error_code test_discovered(const TestDescriptor& desc, std::string_view kind_word) override;
  std::error_code discovery_finish(const ListingTally& tally) override;
  std::error_code run_start(std::size_t test_count,
                            std::optional<std::uint64_t> shuffle_seed) override;
  std::error_code test_start(const TestDescriptor& desc) override;
  std::error_code timeout(const TestDescriptor& desc) override;
  std::error_code finished(const FinishedTest& finished, const RunTally& tally) override;
  IoResult<bool> run_finish(const RunTally& tally) override;

 private:
  std::error_code write_time(const TestDescriptor& desc, const std::optional<Duration>& exec_time);

  ConsoleOut out_;  // holds use_color
  std::size_t name_width_;
  // Moves the label from test_start to finished.
  bool multithreaded_;
  // Taken from the configuration; empty means that no result line shows a time.
  std::optional<ExecTimeSettings> time_settings_;
  // Has finished build the line in a ConsoleOut::Gathered and write it at the end.
  bool gather_result_lines_;
  // Drops the lines of results that do not count as failures; run_finish does not consult it.
  bool failures_only_;
};

}  // namespace testrun
