#pragma once

#include <sched.h>

#include <cstddef>
#include <optional>

#include "runner/options/cpu_limit.hpp"

namespace testrun {

// The processors the runner may use, and the one a launcher keeps to. A fork makes every
// processor the forking process has run on flush its address translations, and a child woken
// where its launcher waits starts without waking another processor. A test gets them all back.
class Processors {
 public:
  // Keeps the calling process to the `number`th allowed processor, round robin; where the
  // system refuses, nothing changes.
  explicit Processors(std::size_t number) {
    const std::optional<cpu_set_t> allowed = allowed_processor_set();
    if (!allowed) return;
    allowed_ = *allowed;
    const int count = CPU_COUNT(&allowed_);
    if (count <= 1) return;
    std::size_t wanted = number % static_cast<std::size_t>(count);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed_) || wanted-- != 0) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
      return;
    }
  }
  // Gives the calling process all the allowed processors again.
  void release() const noexcept {
    if (pinned_) ::sched_setaffinity(0, sizeof allowed_, &allowed_);
  }

 private:
  cpu_set_t allowed_{};
  bool pinned_ = false;
};

}  // namespace testrun
