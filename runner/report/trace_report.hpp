#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "runner/records/run_records.hpp"
#include "runner/report/crash_lock.hpp"
#include "runner/report/output.hpp"
#include "runner/text/byte_sink.hpp"

namespace testrun {

// The run as a timeline, in the trace-event JSON that Perfetto and chrome://tracing open: a
// track per worker (at most as many as tests run at once; a test holds its track from its
// start to its result), a slice per attempt of a test with its outcome, instant events for a
// slow test and for how the run ended early (an interruption, a crash, a stop), and a slice of
// the whole run on the runner's track.
//
// Events go out in blocks as the run goes. An ending process completes the file from what
// is prepared, allocating nothing, so that it is whole JSON however the run ends.
class TraceReport final : public ReportFormatter {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = Clock::time_point (*)();

  // `program` names the trace's process. Times count from this call.
  TraceReport(std::unique_ptr<ReportOutput> out, std::string_view program, Now now = &Clock::now);

  std::error_code run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
  std::error_code test_start(const TestDescriptor& desc) override;
  std::error_code timeout(const TestDescriptor& desc) override;
  std::error_code finished(const FinishedTest& finished, const RunTally& tally) override;
  IoResult<bool> run_finish(const RunTally& tally) override;
  void process_ending(const ProcessEnding& ending) noexcept override;

 private:
  struct Running {
    std::string escaped;  // the name as a JSON string's contents
    std::string name;     // empty where it is the same as `escaped`
    std::size_t track;
    Clock::time_point begun;
    bool is(std::string_view test) const;
  };

  std::string document_head() const;
  std::size_t take_track();
  std::error_code write_pending();
  // The tests still running as slices up to now, how the run ended, the run's slice and the
  // end of the document.
  void write_unfinished(ByteSink& sink, const ProcessEnding* ending, Clock::time_point now);

  const Now now_;
  const Clock::time_point origin_;
  const std::string pid_;
  const std::string program_;  // escaped
  const std::string head_;     // the document up to the first worker's track

  // Everything below, and every write to out_, under the lock.
  CrashLock lock_;
  std::unique_ptr<ReportOutput> out_;
  std::string pending_;  // events not written yet
  std::vector<Running> running_;  // in the order they began
  std::vector<bool> busy_;        // by track - 1
  std::size_t passed_ = 0, failed_ = 0, ignored_ = 0;
  bool started_ = false;   // the document's head is in pending_ or written
  bool complete_ = false;  // nothing more may be written
  std::unique_ptr<char[]> ending_buffer_;  // set aside for process_ending, which cannot allocate
};

}  // namespace testrun
