/*
 * Builds a time limit from milliseconds together with its text in seconds: 1500 is shown as "1.5",
 * 2000 as "2".
 */
#include "runner/options/run_settings.hpp"

namespace testrun {

TimeLimit time_limit_of(std::uint64_t millis) {
  std::string shown = std::to_string(millis / 1000);
  std::string decimals = std::to_string(millis % 1000);
  if (millis % 1000 != 0) {
    // Without the zeros in front, 50 would read "0.5" and not "0.05".
    decimals.insert(0, 3 - decimals.size(), '0');
    while (decimals.back() == '0') decimals.pop_back();
    shown += "." + decimals;
  }
  return TimeLimit{std::chrono::milliseconds(millis), shown};
}

}  // namespace testrun
