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

namespace testrun {

// The compact console report: one mark per passing or ignored test in rows of 87 with a
// progress counter, failures on lines of their own, then the sections and summary.
class TerseReport final : public ReportFormatter {
 public:
  // Marks on a row before the progress counter ends it.
  static constexpr std::size_t row_length = 87;

  TerseReport(std::unique_ptr<ReportOutput> output, ConsoleReportConfig config);

  std::error_code test_discovered(const TestDescriptor& desc, std::string_view kind_word) override;
  std::error_code run_start(std::size_t test_count,
                            std::optional<std::uint64_t> shuffle_seed) override;
  std::error_code test_start(const TestDescriptor& desc) override;
  std::error_code timeout(const TestDescriptor& desc) override;
  std::error_code finished(const FinishedTest& finished, const RunTally& tally) override;
  IoResult<bool> run_finish(const RunTally& tally) override;

 private:
  std::error_code write_mark(std::string_view mark, TermColor color);
  std::error_code write_progress();

  ConsoleOut out_;  // holds use_color
  std::size_t name_width_;
  bool multithreaded_;
  std::size_t results_written_ = 0;
  std::size_t column_ = 0;
  std::size_t total_tests_ = 0;
};

}  // namespace testrun
