#pragma once

#include <string>
#include <vector>

namespace testrun {

// The process arguments as texts, the program path first. An argument that is not valid UTF-8
// raises a fatal failure naming its position (the program path is argument 0).
std::vector<std::string> collect_process_arguments(int argc, char** argv);

}  // namespace testrun
