#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace testrun::test_support {

// A whole golden file of the end-to-end tests (tests/e2e/golden/<name>), for a unit test that
// checks the same text closer to its source; empty when the file is missing.
inline std::string golden_text(const std::string& name) {
  std::ifstream in(std::string(SOURCE_DIR) + "/tests/e2e/golden/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace testrun::test_support
