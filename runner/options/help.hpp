#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testrun {

// The whole help text for `program_path` (the first process argument, or "..." when there is
// none), every line ended by a line feed.
std::string help_text(std::string_view program_path);

// Writes help_text to standard output in one go; write errors are ignored.
void write_help(std::string_view program_path);

// A description re-flowed for the help: trimmed, each source line split into words and packed
// into pieces of at most 54 characters; empty source lines give no piece.
std::vector<std::string> reflow_description(std::string_view description);

}  // namespace testrun
