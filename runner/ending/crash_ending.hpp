#pragma once

#include <memory>

#include "runner/records/run_records.hpp"

namespace testrun {

// The ending of a process during a run as a reporter of it: while it lives, the crash, exit
// and interruption hooks are in place and complete `whole`, the run's report, when they end
// the process. Made last, once every other reporter exists, so that a signal is never
// handled while there is no report to complete; `interruption_thread` as CrashHook takes it.
std::unique_ptr<ReportFormatter> make_crash_ending(ReportFormatter& whole, bool interruption_thread);

}  // namespace testrun
