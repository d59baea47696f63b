#pragma once

#include <cstddef>
#include <cstdint>

namespace testrun {

namespace detail {
// Nanoseconds of the monotonic clock.
std::int64_t monotonic_ns() noexcept;

// How a measured benchmark samples its routine, from the cost of one call found by the warm-up:
// enough calls per sample that the clock's resolution does not show, and as many samples as fit
// the time the measurement may take, within bounds.
struct BenchPlan {
  std::int64_t calls_per_sample;
  int samples;
};
BenchPlan plan_bench(double ns_per_call) noexcept;

inline constexpr std::int64_t bench_warm_up_ns = 100'000'000;  // the warm-up runs at least this long
inline constexpr int bench_max_samples = 50;
}  // namespace detail

// The nanoseconds per call of a benchmark's samples, in the order taken.
class BenchSampleList {
 public:
  BenchSampleList(const double* first, std::size_t count) noexcept : first_(first), count_(count) {}
  const double* begin() const noexcept { return first_; }
  const double* end() const noexcept { return first_ + count_; }
  std::size_t size() const noexcept { return count_; }
  // Into a container made from two iterators, std::vector<double> say.
  template <class Container>
  operator Container() const {
    return Container(begin(), end());
  }

 private:
  const double* first_;
  std::size_t count_;
};

// The timer handed to a benchmark. Run as a test, `iter` calls the routine once. Measured, it
// first warms the routine up (caches, branch predictors, lazy initialisation) in batches of
// doubling size for at least 100 ms, then takes samples of many calls each, sized to what one
// call costs, so that a slow routine is measured in about a second as a fast one is; the runner
// reports their median and spread.
class Bencher {
 public:
  enum class Mode : std::uint8_t { single, measure };
  using Clock = std::int64_t (*)() noexcept;
  explicit Bencher(Mode mode, Clock clock = &detail::monotonic_ns) noexcept : mode_(mode), clock_(clock) {}

  template <class Routine>
  void iter(Routine&& routine) {
    if (mode_ == Mode::single) {
      routine();
      return;
    }
    count_ = 0;
    const detail::BenchPlan plan = detail::plan_bench(warm_up(routine));
    for (int s = 0; s < plan.samples; ++s) {
      const std::int64_t start = clock_();
      for (std::int64_t c = 0; c < plan.calls_per_sample; ++c) routine();
      const double ns = static_cast<double>(clock_() - start);
      sample_ns_[count_++] = ns / static_cast<double>(plan.calls_per_sample);
    }
  }

  Mode mode() const noexcept { return mode_; }
  BenchSampleList samples_ns() const noexcept { return {sample_ns_, count_}; }

 private:
  // The cost of one call in the last batch.
  template <class Routine>
  double warm_up(Routine& routine) {
    constexpr std::int64_t largest_batch = std::int64_t{1} << 30;  // for a clock that stands still
    std::int64_t spent = 0;
    for (std::int64_t batch = 1;; batch *= 2) {
      const std::int64_t start = clock_();
      for (std::int64_t c = 0; c < batch; ++c) routine();
      const std::int64_t took = clock_() - start;
      spent += took;
      if (spent >= detail::bench_warm_up_ns || batch >= largest_batch) {
        return static_cast<double>(took) / static_cast<double>(batch);
      }
    }
  }

  Mode mode_;
  Clock clock_;
  std::size_t count_ = 0;
  double sample_ns_[detail::bench_max_samples] = {};
};

}  // namespace testrun
