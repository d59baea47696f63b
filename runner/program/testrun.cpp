// testrun [OPTIONS] [FILTERS...] -- EXECUTABLE...: the tests of existing test executables run
// as the runner runs its own.
#include <unistd.h>

#include <chrono>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "runner/ending/crash_hook.hpp"
#include "runner/entry/outside.hpp"
#include "runner/executables/catalogue.hpp"
#include "runner/executables/executor.hpp"
#include "runner/notice/failure.hpp"
#include "runner/notice/thread_name.hpp"
#include "runner/options/arguments.hpp"
#include "runner/options/option_table.hpp"
#include "runner/text/write_all.hpp"

namespace testrun {
namespace {

// The exit status when `run` turns down the command line or an executable.
constexpr int exit_failure = 101;
// An executable that takes longer than this to say what it is or to list its tests is stuck.
constexpr std::chrono::seconds asking_limit{60};

struct CommandLine {
  std::vector<std::string> runner;  // the program's path, then the runner's options and filters
  std::vector<std::string> executables;
  // Set once the "--" is met; after that each argument is an executable, a further "--" included.
  bool separated = false;
};

// True when `argument` is an option whose value is the next argument. Only the whole spelling
// matches, so an option with its value attached, as in `--name=value`, gives false and the
// argument after it is read on its own.
bool takes_value(std::string_view argument) {
  for (const OptionSpec& spec : option_table) {
    if (!spec.takes_value()) continue;
    // With a long_name of six letters, only an argument of eight characters, "--" and those six,
    // can match.
    if (!spec.long_name.empty() && argument.size() == spec.long_name.size() + 2 && argument.starts_with("--") &&
        argument.substr(2) == spec.long_name) {
      return true;
    }
    if (spec.letter != '\0' && argument.size() == 2 && argument[0] == '-' && argument[1] == spec.letter) return true;
  }
  return false;
}

// The first "--" that is not an option's value ends the runner's part.
CommandLine split(const std::vector<std::string>& arguments) {
  CommandLine line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Argument 0, the program's path, always goes to the runner's part, whatever its text; the
    // separator itself goes to neither list.
    if (line.separated) {
      line.executables.push_back(arguments[i]);
    } else if (i > 0 && arguments[i] == "--") {
      line.separated = true;
    } else {
      line.runner.push_back(arguments[i]);
      // The value is taken along with its option, so a value that reads "--" does not separate. An
      // option that comes last has no value to take and is left for parse_run_options to judge.
      if (i > 0 && takes_value(arguments[i]) && i + 1 < arguments.size()) line.runner.push_back(arguments[++i]);
    }
  }
  return line;
}

// The framework names are joined from known_frameworks(), so the text follows that list. It ends
// with an empty line, ready for the options to be appended.
std::string usage() {
  std::string names;
  for (const Framework* framework : known_frameworks()) {
    if (!names.empty()) names += ", ";
    names += framework->name();
  }
  return "Usage: testrun [OPTIONS] [FILTERS...] -- EXECUTABLE...\n"
         "\n"
         "Runs the tests of existing test executables (" + names + ") as this runner\n"
         "runs its own, each test in a process of its executable. A test is named\n"
         "EXECUTABLE::test, by the executable's file name; NAME=PATH names them NAME::test.\n"
         "TESTRUN_BATCH=N runs up to N tests of one executable in one process.\n"
         "\n";
}

void write_error_line(const std::string& text) {
  static_cast<void>(write_all(STDERR_FILENO, "error: " + text + "\n"));
}

// Parses the runner's part alone, so that no executable is read as a filter, then loads the
// executables and hands their tests to run_outside_tests. Executables are loaded only when the
// parse gave RunOptions.
int run(int argc, char** argv) {
  const Environment environment = Environment::read();
  start_outside_run("testrun", environment);
  const CommandLine line = split(collect_process_arguments(argc, argv));
  const ParseResult parsed = parse_run_options(line.runner, environment);
  if (const auto* help = std::get_if<HelpShown>(&parsed)) {
    // The runner's help without its own usage line, which names no executables.
    const std::size_t options = help->text.find("Options:");
    // Where the help has no "Options:", all of it is printed after the usage.
    static_cast<void>(write_all(STDOUT_FILENO, usage() + help->text.substr(options == std::string::npos ? 0 : options)));
    return 0;
  }
  const auto* options = std::get_if<RunOptions>(&parsed);
  // When the parse gave neither help nor options, this is passed over and `parsed` reaches
  // run_outside_tests with an empty catalogue.
  if (options != nullptr && line.executables.empty()) {
    write_error_line("no test executables given: testrun [OPTIONS] [FILTERS...] -- EXECUTABLE...");
    return exit_failure;
  }
  std::vector<Executable> executables;
  if (options != nullptr) {
    for (const std::string& argument : line.executables) {
      // The first executable that cannot be loaded ends the run before any test has started; those
      // after it are not asked.
      auto loaded = load_executable(executable_spec(argument), known_frameworks(), asking_limit);
      if (const auto* error = std::get_if<std::string>(&loaded)) {
        write_error_line(*error);
        return exit_failure;
      }
      executables.push_back(std::move(std::get<Executable>(loaded)));
    }
  }
  // The lambda below captures the catalogue and `batch` by reference, so both must live until
  // run_outside_tests returns.
  const Catalogue catalogue(std::move(executables));
  const std::size_t batch = options != nullptr ? options->batch : 1;
  const OutsideExecution outside{
      ExecutablesExecutor::traits,
      [&](std::vector<IndexedCase> tests, const std::vector<ScheduledTest>& scheduled, const ScheduleSettings& settings,
          const WorkerConfig& config, std::shared_ptr<ResultChannel> results) {
        return make_executables_executor(catalogue, std::move(tests), scheduled, settings, config, batch,
                                         std::move(results));
      }};
  return run_outside_tests(line.runner, parsed, catalogue.test_cases(), outside);
}

}  // namespace
}  // namespace testrun

// Turns what escapes `run` into an exit status: a Failure has had its notice already, while
// exhausted memory gets its message here.
int main(int argc, char** argv) {
  testrun::CrashHook::refuse_nested_run("testrun");
  const testrun::ThreadNameScope named("main");
  try {
    return testrun::run(argc, argv);
  } catch (const testrun::Failure&) {
    // The notice was written where the failure was raised.
    return 101;
  } catch (const std::bad_alloc&) {
    // `_exit` then ends the process without exit handlers or static destructors, which could ask
    // for memory again.
    static_cast<void>(testrun::write_all(STDERR_FILENO, "error: the runner ran out of memory\n"));
    ::_exit(101);
  }
}
