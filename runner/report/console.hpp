#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "runner/records/run_records.hpp"
#include "runner/report/output.hpp"
#include "testrun/register.hpp"

namespace testrun {

// The two writing primitives of the console reports; each piece is flushed at once.
class ConsoleOut {
 public:
  ConsoleOut(std::unique_ptr<ReportOutput> output, bool use_color)
      : output_(std::move(output)), use_color_(use_color) {}

  std::error_code plain(std::string_view text);
  // Coloured only on a colour terminal with colour on; otherwise the same as plain.
  std::error_code colored(std::string_view text, TermColor color);

  // Pieces emitted together, as a result line's are: kept while this lives and written in one
  // call by write(). A colour sequence cannot be kept: what was kept is written before it.
  class Gathered {
   public:
    explicit Gathered(ConsoleOut& out) noexcept : out_(out) { out_.gathering_ = true; }
    ~Gathered() {
      out_.gathering_ = false;
      out_.kept_.clear();
    }
    Gathered(const Gathered&) = delete;
    Gathered& operator=(const Gathered&) = delete;
    std::error_code write();

   private:
    ConsoleOut& out_;
  };

  // The pieces written while this lives are one line's, made one after another.
  class Line {
   public:
    explicit Line(ConsoleOut& out) noexcept : out_(out) { out_.output_->begin_line(); }
    ~Line() { out_.output_->end_line(); }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

   private:
    ConsoleOut& out_;
  };

 private:
  std::error_code write_kept();

  std::unique_ptr<ReportOutput> output_;
  bool use_color_;
  bool gathering_ = false;
  std::string kept_;
};

// The name, filled out to `name_width` only when it is marked to be padded.
std::string display_name(const TestDescriptor& desc, std::size_t name_width);

// Median and spread in nanoseconds: "      1,234 ns/iter (+/- 56)".
std::string format_bench_samples(const BenchSamples& samples);

// "test NAME ... ", the name filled out as display_name does.
std::error_code write_test_label(ConsoleOut& out, const TestDescriptor& desc,
                                 std::size_t name_width);
// "\nrunning N test(s)[ (shuffle seed: S)]\n"
std::error_code write_run_header(ConsoleOut& out, std::size_t count,
                                 std::optional<std::uint64_t> shuffle_seed);
// "test NAME has been running for over 60 seconds\n"
std::error_code write_timeout_warning(ConsoleOut& out, const TestDescriptor& desc);
// "NAME: KIND\n"
std::error_code write_discovered(ConsoleOut& out, const TestDescriptor& desc,
                                 std::string_view kind_word);
// Title, the non-empty outputs, the title again and the sorted names.
std::error_code write_output_section(ConsoleOut& out, std::string_view title,
                                     const std::vector<CapturedTest>& entries);
// "\ntest result: ok. 2 passed; ...; finished in 0.00s\n\n"
std::error_code write_summary(ConsoleOut& out, const RunTally& tally);

}  // namespace testrun
