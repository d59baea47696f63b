#pragma once

#include <cstddef>
#include <cstdint>

namespace testrun {

namespace detail {
// Nanoseconds of the monotonic clock.
std::int64_t monotonic_ns() noexcept;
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

// The timer handed to a benchmark. Run as a test, `iter` calls the routine once; measured,
// it takes samples of many calls and the runner reports their median and spread.
class Bencher {
 public:
  enum class Mode : std::uint8_t { single, measure };
  explicit Bencher(Mode mode) noexcept : mode_(mode) {}

  template <class Routine>
  void iter(Routine&& routine) {
    if (mode_ == Mode::single) {
      routine();
      return;
    }
    count_ = 0;
    for (int s = 0; s < samples; ++s) {
      const std::int64_t start = detail::monotonic_ns();
      for (int c = 0; c < calls_per_sample; ++c) routine();
      const double ns = static_cast<double>(detail::monotonic_ns() - start);
      sample_ns_[count_++] = ns / calls_per_sample;
    }
  }

  Mode mode() const noexcept { return mode_; }
  BenchSampleList samples_ns() const noexcept { return {sample_ns_, count_}; }

 private:
  static constexpr int samples = 50;
  static constexpr int calls_per_sample = 100;
  Mode mode_;
  std::size_t count_ = 0;
  double sample_ns_[samples] = {};
};

}  // namespace testrun
