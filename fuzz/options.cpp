// Any argument list gives options, help or one line of error text; nothing escapes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "runner/options/run_options.hpp"
#include "runner/text/utf8.hpp"

namespace {

// The help text (standard output) and the --logfile warning (standard error) would drown the
// fuzzer's own report; standard error comes back after each call, so a crash still shows.
class Quiet {
 public:
  Quiet() : saved_(::dup(2)) { ::dup2(null(), 2); }
  ~Quiet() {
    ::dup2(saved_, 2);
    ::close(saved_);
  }

 private:
  static int null() {
    static const int fd = ::open("/dev/null", O_WRONLY);
    return fd;
  }
  int saved_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::dup2(::open("/dev/null", O_WRONLY), 1);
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
  // The runner's entry refuses arguments that are not text before parsing.
  for (const std::string& a : arguments) {
    if (!testrun::is_valid_utf8(a)) return 0;
  }
  const testrun::ParseResult result = [&] {
    const Quiet quiet;
    return testrun::parse_run_options(arguments);
  }();
  // An error is one line, unless an argument it quotes holds a line feed itself.
  bool line_feed_given = false;
  for (const std::string& a : arguments) line_feed_given |= a.find('\n') != std::string::npos;
  if (const auto* error = std::get_if<testrun::OptionError>(&result)) {
    if (error->text.empty() || (!line_feed_given && error->text.find('\n') != std::string::npos)) std::abort();
  }
  if (const auto* options = std::get_if<testrun::RunOptions>(&result)) {
    if (options->test_threads && *options->test_threads == 0) std::abort();
    if (!options->run_tests && !options->run_benchmarks) std::abort();
  }
  return 0;
}
