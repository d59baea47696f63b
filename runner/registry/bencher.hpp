#pragma once

#include <chrono>

#include "testrun/bencher.hpp"

namespace testrun {

// The longest a measurement takes (Bencher::iter, measured) when each call of the routine takes
// `per_call`.
std::chrono::nanoseconds longest_measurement(std::chrono::nanoseconds per_call) noexcept;

}  // namespace testrun
