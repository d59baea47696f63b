/*
 * Holds the result of one test as a kind plus the data that kind carries. The factories leave the
 * data of the other kinds empty, so the defaulted comparison depends on nothing stale.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace testrun {

struct BenchSamples {
  double median_ns = 0;
  double spread_ns = 0;  // maximum minus minimum
  // The doubles are compared exactly, so samples that hold a NaN are unequal even to themselves.
  friend bool operator==(const BenchSamples&, const BenchSamples&) = default;
};

// What running one test came to.
struct TestOutcome {
  enum class Kind : std::uint8_t { ok, failed, failed_with_message, ignored, benchmarked, timed_out };
  Kind kind = Kind::ok;
  std::string message;  // failed_with_message
  BenchSamples bench;   // benchmarked

  static TestOutcome ok() { return {Kind::ok, {}, {}}; }
  static TestOutcome failed() { return {Kind::failed, {}, {}}; }
  static TestOutcome failed_with_message(std::string m) {
    return {Kind::failed_with_message, std::move(m), {}};
  }
  static TestOutcome ignored() { return {Kind::ignored, {}, {}}; }
  static TestOutcome benchmarked(BenchSamples s) { return {Kind::benchmarked, {}, s}; }
  static TestOutcome timed_out() { return {Kind::timed_out, {}, {}}; }

  // What fail-fast looks at.
  bool counts_as_failure() const {
    // A time-out counts like a failed test; an ignored or benchmarked one does not.
    return kind == Kind::failed || kind == Kind::failed_with_message || kind == Kind::timed_out;
  }
  friend bool operator==(const TestOutcome&, const TestOutcome&) = default;
};

}  // namespace testrun
