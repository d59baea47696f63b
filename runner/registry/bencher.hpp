#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace testrun {

// The timer handed to a benchmark. Run as a test, `iter` calls the routine once; measured,
// it takes samples of many calls and the runner reports their median and spread.
class Bencher {
 public:
  enum class Mode : std::uint8_t { single, measure };
  explicit Bencher(Mode mode) : mode_(mode) {}

  template <class Routine>
  void iter(Routine&& routine) {
    if (mode_ == Mode::single) {
      routine();
      return;
    }
    using Clock = std::chrono::steady_clock;
    constexpr int samples = 50;
    constexpr int calls_per_sample = 100;
    sample_ns_.clear();
    for (int s = 0; s < samples; ++s) {
      const auto start = Clock::now();
      for (int c = 0; c < calls_per_sample; ++c) routine();
      const auto ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
      sample_ns_.push_back(ns / calls_per_sample);
    }
  }

  Mode mode() const { return mode_; }
  const std::vector<double>& samples_ns() const { return sample_ns_; }

 private:
  Mode mode_;
  std::vector<double> sample_ns_;
};

}  // namespace testrun
