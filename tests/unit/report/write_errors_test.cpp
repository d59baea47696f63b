/*
 * Checks that report writers pass on an output's write error and leave a clean prefix of their
 * report behind. Each writer built by the table of factories reports the same one-test failing run
 * again and again, on an output that accepts one more write each time. The first run without an
 * error gives the complete text, and the texts of the earlier, broken runs are then compared with
 * it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runner/report/json_report.hpp"
#include "runner/report/junit_report.hpp"
#include "runner/report/pretty_report.hpp"
#include "runner/report/terse_report.hpp"
#include "support/run_driver.hpp"

namespace testrun {
namespace {

using namespace test_support;

// Accepts `budget` writes, then fails every write like a closed pipe.
class BrokenPipeAfter final : public ReportOutput {
 public:
  BrokenPipeAfter(std::shared_ptr<std::string> sink, int budget)
      : sink_(std::move(sink)), budget_(budget) {}
  std::error_code write_all(std::string_view bytes) override {
    // With a budget of 2, the counter reads 2, 1, 0: two writes pass, the third fails, and so does
    // each later one as it goes negative.
    if (budget_-- <= 0) return {EPIPE, std::system_category()};
    sink_->append(bytes);
    return {};
  }
  std::error_code flush() override { return {}; }

 private:
  std::shared_ptr<std::string> sink_;
  int budget_;
};

using Make = std::function<std::unique_ptr<ReportFormatter>(std::unique_ptr<ReportOutput>)>;

TEST(WriteErrors, AWriterStopsAtTheFirstFailedWrite) {
  const std::vector<std::pair<const char*, Make>> writers = {
      {"pretty", [](auto out) { return std::make_unique<PrettyReport>(std::move(out), ConsoleReportConfig{}); }},
      {"terse", [](auto out) { return std::make_unique<TerseReport>(std::move(out), ConsoleReportConfig{}); }},
      {"json", [](auto out) { return std::make_unique<JsonReport>(std::move(out)); }},
      {"junit", [](auto out) { return std::make_unique<JunitReport>(std::move(out)); }},
  };
  const std::error_code broken_pipe(EPIPE, std::system_category());
  for (const auto& [name, make] : writers) {
    // A failing one-test run on an output that breaks after `budget` writes.
    const auto attempt = [&make = make](int budget) {
      // Shared with the output, which the writer owns, so the text can still be read here.
      auto sink = std::make_shared<std::string>();
      const auto writer = make(std::make_unique<BrokenPipeAfter>(sink, budget));
      RunTally tally;
      tally.total = 1;
      std::error_code error = writer->run_start(1, std::nullopt);
      if (!error) error = writer->test_start(DASH);
      if (!error) error = writer->finished(FinishedTest{0, DASH, TestOutcome::failed(), std::nullopt, NOTICE}, tally);
      if (!error) {
        // The tally given to finished does not yet count this result; run_finish needs it counted.
        record_result(tally, FinishedTest{0, DASH, TestOutcome::failed(), std::nullopt, NOTICE});
        tally.run_time = Duration{};
        error = writer->run_finish(tally).error();
      }
      return std::pair(error, *sink);
    };
    std::vector<std::string> partial;
    std::string complete;
    // A writer needing more than 99 writes leaves `complete` empty, which the assertion below
    // catches.
    for (int budget = 0; budget < 100; ++budget) {
      auto [error, text] = attempt(budget);
      if (!error) {
        complete = std::move(text);
        break;
      }
      EXPECT_EQ(error, broken_pipe) << name << " " << budget;
      partial.push_back(std::move(text));
    }
    ASSERT_FALSE(complete.empty()) << name;
    // What was written before the failure stays written, and nothing after it.
    for (const std::string& text : partial) {
      EXPECT_EQ(complete.compare(0, text.size(), text), 0) << name;
      // The prefix check alone would also accept a full-length text. Budget 0 gives an empty text,
      // which passes both.
      EXPECT_LT(text.size(), complete.size()) << name;
    }
  }
}

}  // namespace
}  // namespace testrun
