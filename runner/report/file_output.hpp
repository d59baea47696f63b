#pragma once

#include <memory>
#include <string>

#include "runner/text/io_result.hpp"
#include "runner/report/output.hpp"

namespace testrun {

// A file as a writer's output, created or emptied when opened and written without buffering,
// so what was written is in the file even if the process dies.
IoResult<std::unique_ptr<ReportOutput>> open_file_output(const std::string& path);

}  // namespace testrun
