#pragma once

#include <optional>
#include <string>

namespace testrun::test_support {

// What the terminal library itself gives for a terminal, to compare the copied strings with.
struct TinfoReference {
  std::string setaf[8];  // expanded for colours 0..7
  std::string sgr0;
};
std::optional<TinfoReference> tinfo_reference(const std::string& term_name);

// Whether any terminal entry is loaded in the library right now.
bool tinfo_entry_loaded();

}  // namespace testrun::test_support
