#include "runner/frameworks/framework.hpp"
#include "runner/frameworks/googletest.hpp"
#include "runner/frameworks/own_runner.hpp"

namespace testrun {

std::span<const Framework* const> known_frameworks() {
  static const GoogleTestFramework googletest;
  static const OwnRunnerFramework own;
  static const Framework* const all[] = {&own, &googletest};
  return all;
}

}  // namespace testrun
