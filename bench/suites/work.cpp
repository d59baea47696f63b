#include "work.hpp"

#include <atomic>
#include <cstdint>
#include <iostream>
#include <string>

namespace bench {
namespace {

// Keeps the result observable, so the loop cannot be folded away.
std::atomic<std::uint64_t> sink{0};

}  // namespace

void burn_cpu() {
  constexpr std::uint64_t steps = 15'000'000;
  std::uint64_t x = sink.load(std::memory_order_relaxed) | 1;
  for (std::uint64_t i = 0; i < steps; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;  // a dependent chain
  }
  sink.fetch_add(x, std::memory_order_relaxed);
}

void chat() {
  for (int i = 0; i < 5000; ++i) {
    std::cout << "chatty line " << i << " of 5000: nothing to see here" << '\n';
  }
}

void write_100mb() {
  const std::string line = std::string(99, 'x') + '\n';
  for (int i = 0; i < 1'000'000; ++i) std::cout << line;
}

}  // namespace bench
