#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runner/registry/test_case.hpp"
#include "runner/text/env.hpp"

namespace testrun {

// Where a test runs: on a thread of the runner, or alone in a child process.
enum class Isolation { thread, process };

// TESTRUN_ISOLATE: unset or "thread" for threads, "process" for a process per test; anything
// else is a fatal failure.
Isolation parse_isolation(const EnvSetting& setting);

// How long one test may run.
struct TimeLimit {
  std::chrono::milliseconds length{};
  std::string shown;  // as messages give it, in seconds: "2", "0.5"
  friend bool operator==(const TimeLimit&, const TimeLimit&) = default;
};

// A limit of `millis` milliseconds, more than 0.
TimeLimit time_limit_of(std::uint64_t millis);

// The limit of one test: its own when it declares one, else the run's.
std::optional<TimeLimit> limit_for(const TestDescriptor& desc, const std::optional<TimeLimit>& run_limit);

// TESTRUN_TIMEOUT: a positive number of seconds, whole or with up to three decimals; unset
// gives no limit, anything else is a fatal failure.
std::optional<TimeLimit> parse_time_limit(const EnvSetting& setting);

// TESTRUN_REPEAT: how many times the selection runs, a positive integer; unset gives 1,
// anything else is a fatal failure.
std::size_t parse_repeat(const EnvSetting& setting);

// TESTRUN_RETRIES: how many more times a failed test runs, an integer from 0; unset gives 0,
// anything else is a fatal failure.
std::uint32_t parse_retries(const EnvSetting& setting);

// `run_list` and `benchmark_list` each followed by `times - 1` more copies of itself, round
// after round. A copy's index is its original's plus the round times one more than the highest
// index of either list: the lists leave gaps for each other, and no two tests of the run may
// share an index.
template <class Indexed>
void repeat_rounds(std::vector<Indexed>& run_list, std::vector<Indexed>& benchmark_list, std::size_t times) {
  std::size_t numbers = 0;  // one more than the highest index
  for (const std::vector<Indexed>* list : {&run_list, &benchmark_list}) {
    for (const Indexed& test : *list) numbers = std::max<std::size_t>(numbers, test.index + 1);
  }
  for (std::vector<Indexed>* list : {&run_list, &benchmark_list}) {
    const std::size_t once = list->size();
    list->reserve(once * times);
    for (std::size_t round = 1; round < times; ++round) {
      for (std::size_t position = 0; position < once; ++position) {
        Indexed copy = (*list)[position];
        copy.index += round * numbers;
        list->push_back(std::move(copy));
      }
    }
  }
}

}  // namespace testrun
