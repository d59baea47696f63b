#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "runner/text/env.hpp"

namespace testrun {

// Every environment setting of the runner, as the process had it at start, and the directory
// it started in. It is read once, first thing; the rest of the runner takes values from it and
// never looks at the environment itself. (TERM and MSYSCON describe the terminal, not the
// runner: the console reads them when it sets up colour.)
//
// A new setting is one field here and its row in `environment_rows` below.
struct Environment {
  EnvSetting preview{"TESTRUN_PREVIEW"};
  EnvSetting no_capture{"TESTRUN_NOCAPTURE"};
  EnvSetting shuffle{"TESTRUN_SHUFFLE"};
  EnvSetting shuffle_seed{"TESTRUN_SHUFFLE_SEED"};
  EnvSetting threads{"TESTRUN_THREADS"};
  EnvSetting time_unit{"TESTRUN_TIME_UNIT"};
  EnvSetting time_integration{"TESTRUN_TIME_INTEGRATION"};
  EnvSetting time_doctest{"TESTRUN_TIME_DOCTEST"};
  EnvSetting min_stack{"TESTRUN_MIN_STACK"};
  EnvSetting backtrace{"TESTRUN_BACKTRACE"};
  EnvSetting reuse_threads{"TESTRUN_REUSE_THREADS"};
  EnvSetting total_shards{"TEST_TOTAL_SHARDS"};
  EnvSetting shard_index{"TEST_SHARD_INDEX"};
  EnvSetting shard_status_file{"TEST_SHARD_STATUS_FILE"};
  EnvSetting xml_output_file{"XML_OUTPUT_FILE"};
  EnvSetting test_filter{"TESTBRIDGE_TEST_ONLY"};
  EnvSetting premature_exit_file{"TEST_PREMATURE_EXIT_FILE"};
  EnvSetting isolate{"TESTRUN_ISOLATE"};
  EnvSetting timeout{"TESTRUN_TIMEOUT"};
  EnvSetting repeat{"TESTRUN_REPEAT"};
  EnvSetting retries{"TESTRUN_RETRIES"};

  // Absolute, or empty when the system could not say.
  std::string working_directory;

  // A variable's raw value, or nothing when it is unset.
  using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

  // This process's environment and working directory.
  static Environment read();
  // The same from `lookup` and a given directory; values that are not valid UTF-8 read as unset.
  static Environment read(const Lookup& lookup, std::string working_directory);

  // `path` made absolute against the directory the process started in, so that a test that
  // changes directory cannot move the runner's files. An empty path, or an unknown directory,
  // leaves it as it is.
  std::string absolute(std::string path) const;

  friend bool operator==(const Environment&, const Environment&) = default;
};

inline constexpr EnvSetting Environment::* environment_rows[] = {
    &Environment::preview,          &Environment::no_capture,
    &Environment::shuffle,          &Environment::shuffle_seed,
    &Environment::threads,          &Environment::time_unit,
    &Environment::time_integration, &Environment::time_doctest,
    &Environment::min_stack,        &Environment::backtrace,
    &Environment::reuse_threads,    &Environment::total_shards,
    &Environment::shard_index,      &Environment::shard_status_file,
    &Environment::xml_output_file,  &Environment::test_filter,
    &Environment::premature_exit_file, &Environment::isolate,
    &Environment::timeout,          &Environment::repeat,
    &Environment::retries,
};

constexpr bool each_environment_row_once() {
  for (std::size_t i = 0; i < std::size(environment_rows); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (environment_rows[i] == environment_rows[j]) return false;
    }
  }
  return true;
}
// A setting without its row would never be read.
static_assert(each_environment_row_once() &&
                  sizeof(Environment) ==
                      std::size(environment_rows) * sizeof(EnvSetting) + sizeof(std::string),
              "every EnvSetting of Environment needs exactly one row in environment_rows");

}  // namespace testrun
