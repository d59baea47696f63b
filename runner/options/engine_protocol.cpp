/*
 * Turns the environment values a build engine sets into an EngineProtocol, or into a one-line
 * reason why they cannot be followed. The shard pair is checked first and is the one source of
 * errors; the file paths and the filter are then taken over as they are, with empty values dropped
 * and relative paths made absolute. It works on an Environment that was read earlier and does not
 * query the process itself.
 */
#include "runner/options/engine_protocol.hpp"

#include <limits>

#include "runner/text/number.hpp"

namespace testrun {
namespace {

std::optional<std::string> non_empty(const EnvSetting& variable) {
  if (variable.value && variable.value->empty()) return std::nullopt;
  return variable.value;
}

// Files the runner writes are found again at the end, whatever directory a test moved to.
std::optional<std::string> file_path(const Environment& environment, const EnvSetting& variable) {
  std::optional<std::string> path = non_empty(variable);
  // An empty path was dropped above, so only real paths are joined to the starting directory.
  if (path) path = environment.absolute(std::move(*path));
  return path;
}

std::optional<std::size_t> parse_count(const std::string& text) {
  // The bound is the largest size_t, which the cast back to size_t below relies on.
  const auto number = parse_number(text, std::numeric_limits<std::size_t>::max());
  const auto* value = std::get_if<std::uint64_t>(&number);
  if (value == nullptr) return std::nullopt;
  return static_cast<std::size_t>(*value);
}

std::string quoted(std::string_view variable, const std::string& value) {
  return std::string(variable) + " is `" + value + "`";
}

// Unlike the paths, an empty shard variable is malformed, not unset.
std::variant<std::optional<ShardSpec>, MalformedEngineVariable> read_shard(
    const Environment& environment) {
  const std::string_view total_shards_variable = environment.total_shards.name;
  const std::string_view shard_index_variable = environment.shard_index.name;
  const std::optional<std::string>& total = environment.total_shards.value;
  const std::optional<std::string>& index = environment.shard_index.value;
  // Neither variable set means an unsharded run, not an error. Past this line at least one has a
  // value, so each branch below may dereference the other one.
  if (!total && !index) return std::nullopt;
  if (!index) {
    return MalformedEngineVariable{quoted(total_shards_variable, *total) + ", but " +
                                   std::string(shard_index_variable) + " is not set"};
  }
  if (!total) {
    return MalformedEngineVariable{quoted(shard_index_variable, *index) + ", but " +
                                   std::string(total_shards_variable) + " is not set"};
  }
  const std::optional<std::size_t> count = parse_count(*total);
  // Checked before the index, whose range test needs a valid count. A count of 0 would leave no
  // index acceptable.
  if (!count || *count == 0) {
    return MalformedEngineVariable{quoted(total_shards_variable, *total) +
                                   ", should be a positive integer"};
  }
  const std::optional<std::size_t> position = parse_count(*index);
  // Indexes start at 0: with a count of 4, the values 0 to 3 pass, while 4 is refused with "should
  // be a number below TEST_TOTAL_SHARDS (4)".
  if (!position || *position >= *count) {
    return MalformedEngineVariable{quoted(shard_index_variable, *index) +
                                   ", should be a number below " +
                                   std::string(total_shards_variable) +
                                   " (" + std::to_string(*count) + ")"};
  }
  return ShardSpec{*position, *count};
}

}  // namespace

std::variant<EngineProtocol, MalformedEngineVariable> read_engine_protocol(
    const Environment& environment) {
  auto shard = read_shard(environment);
  // Returns before any other variable is looked at, so a malformed shard setting never yields a
  // partly filled protocol.
  if (auto* malformed = std::get_if<MalformedEngineVariable>(&shard)) return std::move(*malformed);
  EngineProtocol protocol;
  protocol.shard = std::get<std::optional<ShardSpec>>(shard);
  protocol.shard_status_file = file_path(environment, environment.shard_status_file);
  protocol.xml_output_file = file_path(environment, environment.xml_output_file);
  protocol.test_filter = non_empty(environment.test_filter);
  protocol.premature_exit_file = file_path(environment, environment.premature_exit_file);
  return protocol;
}

}  // namespace testrun
