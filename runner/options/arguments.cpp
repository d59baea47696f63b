/*
 * Copies argv into strings and raises a failure at the first argument that is not valid UTF-8.
 */
#include "runner/options/arguments.hpp"

#include "runner/notice/failure.hpp"
#include "runner/text/utf8.hpp"

namespace testrun {

std::vector<std::string> collect_process_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    std::string argument = argv[i] != nullptr ? argv[i] : "";
    if (!is_valid_utf8(argument)) {
      // The offending text is quoted in repaired form, with its invalid bytes replaced.
      raise_failure("argument " + std::to_string(i) + " is not valid Unicode text: " +
                    replace_invalid_utf8(argument));
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace testrun
