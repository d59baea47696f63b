#pragma once

#include <memory>

#include "runner/records/run_records.hpp"

namespace testrun {

// Passes every run event to `primary`, then to `secondary`; the first error stops an event.
// The verdict is the primary's. A listing is the primary's alone. An ending process lets
// both complete their reports.
std::unique_ptr<ReportFormatter> make_tee_report(std::unique_ptr<ReportFormatter> primary,
                                                 std::unique_ptr<ReportFormatter> secondary);

}  // namespace testrun
