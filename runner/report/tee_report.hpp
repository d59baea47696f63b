#pragma once

#include <memory>

#include "runner/records/run_records.hpp"

namespace testrun {

// Passes every run event to `primary`, then to `secondary`; the first error stops an event.
// The secondary's report does not depend on the primary's output: when the primary fails, a
// result still reaches the secondary, which then completes its report as the run stops (its
// process_ending; at run_finish, its run_finish). The verdict is the primary's. A listing is
// the primary's alone. An ending process lets both complete their reports.
std::unique_ptr<ReportFormatter> make_tee_report(std::unique_ptr<ReportFormatter> primary,
                                                 std::unique_ptr<ReportFormatter> secondary);

}  // namespace testrun
