#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "runner/records/run_records.hpp"
#include "runner/report/crash_lock.hpp"
#include "runner/report/output.hpp"

namespace testrun {

// One JSON object per event, each line built in memory and written in one call. Keeps no
// state between events, except that a process ending in the middle of the run waits for the
// line being written and then stops the stream: it always ends with a whole line.
class JsonReport final : public ReportFormatter {
 public:
  explicit JsonReport(std::unique_ptr<ReportOutput> out) : out_(std::move(out)) {}

  std::error_code discovery_start() override;
  std::error_code test_discovered(const TestDescriptor& desc, std::string_view kind_word) override;
  std::error_code discovery_finish(const ListingTally& tally) override;
  std::error_code run_start(std::size_t test_count,
                            std::optional<std::uint64_t> shuffle_seed) override;
  std::error_code test_start(const TestDescriptor& desc) override;
  std::error_code timeout(const TestDescriptor& desc) override;
  std::error_code finished(const FinishedTest& finished, const RunTally& tally) override;
  IoResult<bool> run_finish(const RunTally& tally) override;
  void process_ending(const ProcessEnding& ending) noexcept override;

 private:
  std::error_code write_line(const std::string& line);

  CrashLock lock_;
  std::unique_ptr<ReportOutput> out_;
  bool ended_ = false;  // under the lock
};

}  // namespace testrun
