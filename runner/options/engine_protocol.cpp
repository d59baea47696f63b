#include "runner/options/engine_protocol.hpp"

#include <limits>

#include "runner/text/env.hpp"
#include "runner/text/number.hpp"

namespace testrun {
namespace {

constexpr const char* total_shards_variable = "TEST_TOTAL_SHARDS";
constexpr const char* shard_index_variable = "TEST_SHARD_INDEX";

std::optional<std::string> non_empty(const char* variable) {
  std::optional<std::string> value = env_text(variable);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<std::size_t> parse_count(const std::string& text) {
  const auto number = parse_number(text, std::numeric_limits<std::size_t>::max());
  const auto* value = std::get_if<std::uint64_t>(&number);
  if (value == nullptr) return std::nullopt;
  return static_cast<std::size_t>(*value);
}

std::string quoted(const char* variable, const std::string& value) {
  return std::string(variable) + " is `" + value + "`";
}

// Unlike the paths, an empty shard variable is malformed, not unset.
std::variant<std::optional<ShardSpec>, MalformedEngineVariable> read_shard() {
  const std::optional<std::string> total = env_text(total_shards_variable);
  const std::optional<std::string> index = env_text(shard_index_variable);
  if (!total && !index) return std::nullopt;
  if (!index) {
    return MalformedEngineVariable{quoted(total_shards_variable, *total) + ", but " +
                                   shard_index_variable + " is not set"};
  }
  if (!total) {
    return MalformedEngineVariable{quoted(shard_index_variable, *index) + ", but " +
                                   total_shards_variable + " is not set"};
  }
  const std::optional<std::size_t> count = parse_count(*total);
  if (!count || *count == 0) {
    return MalformedEngineVariable{quoted(total_shards_variable, *total) +
                                   ", should be a positive integer"};
  }
  const std::optional<std::size_t> position = parse_count(*index);
  if (!position || *position >= *count) {
    return MalformedEngineVariable{quoted(shard_index_variable, *index) +
                                   ", should be a number below " + total_shards_variable +
                                   " (" + std::to_string(*count) + ")"};
  }
  return ShardSpec{*position, *count};
}

}  // namespace

std::variant<EngineProtocol, MalformedEngineVariable> read_engine_protocol() {
  auto shard = read_shard();
  if (auto* malformed = std::get_if<MalformedEngineVariable>(&shard)) return std::move(*malformed);
  EngineProtocol protocol;
  protocol.shard = std::get<std::optional<ShardSpec>>(shard);
  protocol.shard_status_file = non_empty("TEST_SHARD_STATUS_FILE");
  protocol.xml_output_file = non_empty("XML_OUTPUT_FILE");
  protocol.test_filter = non_empty("TESTBRIDGE_TEST_ONLY");
  protocol.premature_exit_file = non_empty("TEST_PREMATURE_EXIT_FILE");
  return protocol;
}

}  // namespace testrun
