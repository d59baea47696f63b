#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "runner/options/run_options.hpp"
#include "runner/records/run_records.hpp"
#include "runner/selection/durations.hpp"
#include "testrun/register.hpp"

namespace testrun {

// The function a selected test runs: a benchmark that is not measured still runs, its function
// called once as a test.
TestFunction function_to_run(TestFunction fn, bool measured);

// The registered cases that the filters, skips, must-panic exclusion and ignored mode keep,
// in registered order (ignore flags cleared by `--ignored` / `--include-ignored`); of those,
// only the engine's shard when one is set, balanced by the `recorded` times.
std::vector<TestCase> select_tests(const RunOptions& options, std::vector<TestCase> registered,
                                   const Durations& recorded = {});

struct IndexedCase {
  RunIndex index;
  TestCase test;
};

struct PreparedRun {
  std::vector<IndexedCase> run_list;        // in start order (shuffled when a seed is in force)
  std::vector<IndexedCase> benchmark_list;  // benchmarks to measure, registered order
};

// Selection, numbering, the filtered_out and run_begins events and the shuffle, in that order.
// Without a shuffle, tests with `recorded` times start longest first (see longest_first); a
// shuffle keeps to the order its seed gives, which must not hang on a file's contents.
// `emit` handles each event; its first error stops the preparation and is returned. Events are
// handed over, so that a test's output can be kept without a copy.
using EventSink = std::function<std::error_code(RunEvent&&)>;
IoResult<PreparedRun> prepare_run(const RunOptions& options, std::vector<TestCase> registered,
                                  const EventSink& emit, const Durations& recorded = {});

// The seed in force: given, drawn from the wall clock under --shuffle, or none.
std::optional<std::uint64_t> determine_shuffle_seed(const RunOptions& options);
// The same, with the wall clock read as `now`; a time before 1970 is a fatal failure.
std::optional<std::uint64_t> determine_shuffle_seed(const RunOptions& options,
                                                    std::chrono::system_clock::time_point now);

std::uint64_t names_hash(const std::vector<IndexedCase>& run_list);
void shuffle_run_list(std::uint64_t seed, std::vector<IndexedCase>& run_list);

// SipHash-1-3 with a zero key.
std::uint64_t siphash13(std::string_view bytes) noexcept;

// Whether `filter` matches `name` (substring, or equality under --exact).
bool filter_matches(std::string_view name, std::string_view filter, bool exact) noexcept;

}  // namespace testrun
