// Any argument list gives options, help or one line of error text; nothing escapes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "runner/options/run_options.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // -h writes the help text; keep it out of the fuzzer's output.
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::dup2(null, 2);  // and the --logfile warning
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Arguments are separated by NUL bytes; the first is the program path.
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back() += static_cast<char>(data[i]);
    }
  }
  const testrun::ParseResult result = testrun::parse_run_options(arguments);
  if (const auto* error = std::get_if<testrun::OptionError>(&result)) {
    if (error->text.empty() || error->text.find('\n') != std::string::npos) std::abort();
  }
  if (const auto* options = std::get_if<testrun::RunOptions>(&result)) {
    if (options->test_threads && *options->test_threads == 0) std::abort();
    if (!options->run_tests && !options->run_benchmarks) std::abort();
  }
  return 0;
}
