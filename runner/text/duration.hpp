#pragma once

#include <chrono>
#include <compare>
#include <cstdint>

namespace testrun {

// Whole seconds plus nanoseconds below one second.
struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  static constexpr Duration from_millis(std::uint64_t ms) {
    return {ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1'000'000)};
  }
  static constexpr Duration from_nanos(std::uint64_t ns) {
    return {ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)};
  }
  template <class Rep, class Period>
  static constexpr Duration from_chrono(std::chrono::duration<Rep, Period> d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return from_nanos(ns < 0 ? 0 : static_cast<std::uint64_t>(ns));
  }
  // Seconds as a 64-bit float: the whole seconds plus the nanoseconds divided by 1e9.
  constexpr double as_secs_f64() const {
    return static_cast<double>(secs) + static_cast<double>(nanos) / 1'000'000'000.0;
  }

  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};

}  // namespace testrun
