#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "runner/options/environment.hpp"

namespace testrun {

// This process runs the tests at `index` of `count` shards; index < count.
struct ShardSpec {
  std::size_t index = 0;
  std::size_t count = 1;
  friend bool operator==(const ShardSpec&, const ShardSpec&) = default;
};

// What a build engine asks of a test process through its environment (the variables are
// named by their rows). Every part is absent when its variable is unset or empty; the paths
// are absolute.
struct EngineProtocol {
  std::optional<ShardSpec> shard;                   // TEST_TOTAL_SHARDS, TEST_SHARD_INDEX
  std::optional<std::string> shard_status_file;     // TEST_SHARD_STATUS_FILE, touched when sharded
  std::optional<std::string> xml_output_file;       // XML_OUTPUT_FILE, a JUnit document
  std::optional<std::string> test_filter;           // TESTBRIDGE_TEST_ONLY, one more name filter
  std::optional<std::string> premature_exit_file;   // TEST_PREMATURE_EXIT_FILE
  friend bool operator==(const EngineProtocol&, const EngineProtocol&) = default;
};

// Why the protocol cannot be followed: one line, no line end.
struct MalformedEngineVariable {
  std::string text;
  friend bool operator==(const MalformedEngineVariable&, const MalformedEngineVariable&) = default;
};

// The shard from its count and index variables. A count or index that is not a decimal
// number, a count of 0, an index not below the count, or only one of the two set, is malformed:
// a run must never quietly run everything.
std::variant<std::optional<ShardSpec>, MalformedEngineVariable> parse_shard(const EnvSetting& total,
                                                                           const EnvSetting& index);
// A variable's text; unset or empty gives nothing.
std::optional<std::string> engine_text(const EnvSetting& variable);
// A file the runner writes, found again at the end whatever directory a test moved to:
// absolute against the start directory; unset or empty gives nothing.
std::optional<std::string> engine_path(const EnvSetting& variable, const Environment& environment);

}  // namespace testrun
