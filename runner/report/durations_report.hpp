#pragma once

#include <memory>
#include <string>

#include "runner/records/run_records.hpp"

namespace testrun {

// Keeps each finished test's time and, when the run ends, merges them into the durations file
// at `path`. A file it may not replace, or cannot, costs a note on standard error, never the
// run. A process that ends during the run leaves the file as it was.
std::unique_ptr<ReportFormatter> make_durations_report(std::string path);

}  // namespace testrun
