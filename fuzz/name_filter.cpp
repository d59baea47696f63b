// A filter matches a name exactly when the name contains it (or, with --exact, equals it).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runner/selection/selection.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte splits the rest into name and filter.
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = rest.empty() ? 0 : data[0] % (rest.size() + 1);
  const std::string_view name = rest.substr(0, cut);
  const std::string_view filter = rest.substr(cut);
  if (testrun::filter_matches(name, filter, false) != (name.find(filter) != std::string_view::npos)) std::abort();
  if (testrun::filter_matches(name, filter, true) != (name == filter)) std::abort();
  if (!testrun::filter_matches(name, name, true) || !testrun::filter_matches(name, "", false)) std::abort();
  return 0;
}
