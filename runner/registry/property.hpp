#pragma once

#include <string>

namespace testrun {

// A name and value a test recorded about itself, for the JUnit document.
struct TestProperty {
  std::string name;
  std::string value;
  friend bool operator==(const TestProperty&, const TestProperty&) = default;
};

}  // namespace testrun
