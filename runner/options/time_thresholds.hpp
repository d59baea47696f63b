#pragma once

#include <optional>

#include "runner/options/environment.hpp"
#include "runner/timing/exec_time.hpp"

namespace testrun {

// One threshold variable's limits ("WARN_MS,CRITICAL_MS"). Unset gives nothing; a malformed
// value raises a fatal failure on the calling thread.
std::optional<ExecTimeLimits> read_time_limits(const EnvSetting& variable);

// The limits of the three variables, read in this order; fail_on_critical comes from
// --ensure-time.
ExecTimeSettings read_time_settings(bool fail_on_critical, const EnvSetting& unit,
                                    const EnvSetting& integration, const EnvSetting& documentation);

}  // namespace testrun
