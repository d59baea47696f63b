#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "runner/registry/bencher.hpp"

namespace {

using testrun::Bencher;

// A clock that moves only when the routine under measurement says it took time.
std::int64_t fake_now = 0;
std::int64_t fake_clock() noexcept { return fake_now; }

struct Measured {
  std::vector<double> samples;
  std::int64_t calls = 0;
  std::int64_t took_ns = 0;
};

// Measures a routine whose calls cost `cold_ns` for the first `cold_calls`, then `cost_ns`.
Measured measure(std::int64_t cost_ns, std::int64_t cold_calls = 0, std::int64_t cold_ns = 0) {
  fake_now = 0;
  Measured m;
  Bencher b(Bencher::Mode::measure, &fake_clock);
  b.iter([&] { fake_now += m.calls++ < cold_calls ? cold_ns : cost_ns; });
  const testrun::BenchSampleList samples = b.samples_ns();
  m.samples.assign(samples.begin(), samples.end());
  m.took_ns = fake_now;
  return m;
}

TEST(Bencher, MeasuresAnyRoutineInAboutASecondWithAStableMedian) {
  constexpr std::int64_t ms = 1'000'000;
  const struct {
    std::int64_t cost_ns;
    std::int64_t most_ns;  // the whole measurement, warm-up included
    std::size_t fewest_samples;
  } cases[] = {
      {3, 3 * 1000 * ms / 2, 50},        // millions of calls per sample
      {2 * ms, 3 * 1000 * ms, 50},       // the 5,000 calls of old took 10 s
      {200 * ms, 3 * 1000 * ms, 10},     // 17 minutes of old; now a few samples of one call
      {1000 * ms, 12 * 1000 * ms, 10},  // longer than the budget: still enough samples
  };
  for (const auto& c : cases) {
    const Measured m = measure(c.cost_ns);
    EXPECT_LE(m.took_ns, c.most_ns) << c.cost_ns;
    EXPECT_GE(m.samples.size(), c.fewest_samples) << c.cost_ns;
    EXPECT_LE(m.samples.size(), 50u) << c.cost_ns;
    for (const double sample : m.samples) EXPECT_DOUBLE_EQ(sample, static_cast<double>(c.cost_ns)) << c.cost_ns;
  }
}

TEST(Bencher, WarmUpKeepsColdCallsOutOfTheSamples) {
  // The first ten calls cost a thousand times more, as with cold caches or lazy set-up.
  const Measured m = measure(1000, 10, 1'000'000);
  ASSERT_FALSE(m.samples.empty());
  EXPECT_DOUBLE_EQ(*std::max_element(m.samples.begin(), m.samples.end()), 1000.0);
}

TEST(Bencher, RunAsATestCallsTheRoutineOnce) {
  int calls = 0;
  Bencher b(Bencher::Mode::single, &fake_clock);
  b.iter([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(b.samples_ns().size(), 0u);
}

TEST(BenchPlan, SamplesLongBesideTheClockAndAsManyAsTheBudgetHolds) {
  const struct {
    double ns_per_call;
    std::int64_t calls;
    int samples;
  } cases[] = {
      {1, 10'000'000, 50}, {2'000'000, 5, 50}, {40'000'000, 1, 25}, {500'000'000, 1, 10},
      {0, std::int64_t{1} << 30, 50},  // a clock that never moved: bounded all the same
  };
  for (const auto& c : cases) {
    const testrun::detail::BenchPlan plan = testrun::detail::plan_bench(c.ns_per_call);
    EXPECT_EQ(plan.calls_per_sample, c.calls) << c.ns_per_call;
    EXPECT_EQ(plan.samples, c.samples) << c.ns_per_call;
  }
}

}  // namespace

namespace {

// A measured benchmark's time limit: what its measurement takes when each call takes the limit.
// It holds a measurement of calls that take that long, and is not far above it.
TEST(Bencher, LongestMeasurementHoldsEveryMeasurementOfCallsThatLong) {
  for (const std::int64_t cost_ns : {std::int64_t{1}, std::int64_t{1'000}, std::int64_t{1'000'000},
                                     std::int64_t{9'999'999}, std::int64_t{10'000'000}, std::int64_t{30'000'000},
                                     std::int64_t{300'000'000}, std::int64_t{3'000'000'000}}) {
    const std::int64_t longest = testrun::longest_measurement(std::chrono::nanoseconds(cost_ns)).count();
    const Measured m = measure(cost_ns);
    EXPECT_LE(m.took_ns, longest) << cost_ns;
    EXPECT_GE(2 * m.took_ns, longest) << cost_ns;
  }
}

}  // namespace
