#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testrun {

// One flat JSON object, as an event stream writes one per line: keys with string, number,
// boolean or null values; strings unescaped, other values as written. Nested values are not read.
struct JsonFields {
  std::vector<std::pair<std::string, std::string>> fields;
  const std::string* operator[](std::string_view key) const;
};

// Nothing when `line` is not such an object.
std::optional<JsonFields> read_json_line(std::string_view line);

}  // namespace testrun
