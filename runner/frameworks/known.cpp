/*
 * Hands out one shared instance of each framework in its array as base pointers; they are
 * function-local statics, built on the first call and kept until exit.
 */
#include "runner/frameworks/catch2.hpp"
#include "runner/frameworks/doctest.hpp"
#include "runner/frameworks/framework.hpp"
#include "runner/frameworks/googletest.hpp"
#include "runner/frameworks/own_runner.hpp"

namespace testrun {

std::span<const Framework* const> known_frameworks() {
  static const GoogleTestFramework googletest;
  static const OwnRunnerFramework own;
  static const Catch2Framework catch2;
  static const DoctestFramework doctest;
  static const Framework* const all[] = {&googletest, &own, &catch2, &doctest};
  return all;
}

}  // namespace testrun
