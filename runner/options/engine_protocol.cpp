/*
 * Turns settings already read from the environment into a shard, a text or a path. The shard check
 * runs in stages, presence, then count, then index, and the first fault becomes the returned
 * message. The path helper builds on the text helper, then resolves against the start directory.
 */
#include "runner/options/engine_protocol.hpp"

#include <limits>

#include "runner/text/number.hpp"

namespace testrun {
namespace {

// Any result of parse_number other than a number becomes nothing, so callers word the error
// themselves.
std::optional<std::size_t> parse_count(const std::string& text) {
  const auto number = parse_number(text, std::numeric_limits<std::size_t>::max());
  const auto* value = std::get_if<std::uint64_t>(&number);
  if (value == nullptr) return std::nullopt;
  return static_cast<std::size_t>(*value);
}

// The variable must be set: its value is dereferenced unchecked.
std::string quoted(const EnvSetting& variable) {
  return std::string(variable.name) + " is `" + *variable.value + "`";
}

}  // namespace

// Unlike the paths, an empty shard variable is malformed, not unset.
std::variant<std::optional<ShardSpec>, MalformedEngineVariable> parse_shard(const EnvSetting& total,
                                                                           const EnvSetting& index) {
  // Neither set means no sharding, which is a valid result, not an error.
  if (!total.value && !index.value) return std::nullopt;
  if (!index.value) {
    return MalformedEngineVariable{quoted(total) + ", but " + std::string(index.name) + " is not set"};
  }
  if (!total.value) {
    return MalformedEngineVariable{quoted(index) + ", but " + std::string(total.name) + " is not set"};
  }
  const std::optional<std::size_t> count = parse_count(*total.value);
  if (!count || *count == 0) {
    return MalformedEngineVariable{quoted(total) + ", should be a positive integer"};
  }
  // The count is known to be positive here, so it can bound the index: with a count of 4, index 3
  // passes and 4 is malformed.
  const std::optional<std::size_t> position = parse_count(*index.value);
  if (!position || *position >= *count) {
    return MalformedEngineVariable{quoted(index) + ", should be a number below " +
                                   std::string(total.name) + " (" + std::to_string(*count) + ")"};
  }
  return ShardSpec{*position, *count};
}

std::optional<std::string> engine_text(const EnvSetting& variable) {
  if (variable.value && variable.value->empty()) return std::nullopt;
  return variable.value;
}

// Empty text is dropped before resolving.
std::optional<std::string> engine_path(const EnvSetting& variable, const Environment& environment) {
  std::optional<std::string> path = engine_text(variable);
  if (path) path = environment.absolute(std::move(*path));
  return path;
}

}  // namespace testrun
