#include "runner/text/format.hpp"

#include <charconv>
#include <cstdio>
#include <system_error>

namespace testrun {

std::string format_fixed_secs(Duration d, int decimals) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.*fs", decimals, d.as_secs_f64());
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string format_shortest(double value) {
  // Fixed notation of the largest double needs 309 digits before the point.
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

}  // namespace testrun
