/*
 * Resolves a test's time limit: a nonzero limit of its own beats the run's.
 */
#include "runner/scheduling/isolation.hpp"

namespace testrun {

std::optional<TimeLimit> limit_for(const TestDescriptor& desc, const std::optional<TimeLimit>& run_limit) {
  if (desc.time_limit_ms != 0) return time_limit_of(desc.time_limit_ms);
  return run_limit;
}

}  // namespace testrun
