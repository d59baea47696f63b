#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "runner/frameworks/framework.hpp"
#include "testrun/register.hpp"

namespace testrun {

// An executable as the command line names it: PATH, or NAME=PATH to name its tests NAME::test
// (by default the file name without its directories).
struct ExecutableSpec {
  std::string path;
  std::string prefix;
  friend bool operator==(const ExecutableSpec&, const ExecutableSpec&) = default;
};
ExecutableSpec executable_spec(std::string_view argument);

// An executable whose framework is known, with its tests as it lists them.
struct Executable {
  std::string path;
  std::string prefix;
  const Framework* framework = nullptr;
  std::vector<ListedTest> tests;
};

// Asks the executable what it is (the adapters' probes, each distinct one once) and lists its
// tests; the error text when it cannot be run, no adapter recognises it or its listing fails.
// Each process gets `limit`.
std::variant<Executable, std::string> load_executable(const ExecutableSpec& spec,
                                                      std::span<const Framework* const> frameworks,
                                                      std::chrono::milliseconds limit);

// The tests of a run's executables, named prefix::test, and where each comes from.
class Catalogue {
 public:
  explicit Catalogue(std::vector<Executable> executables);

  struct Entry {
    std::size_t executable = 0;
    const ListedTest* test = nullptr;
  };
  // The runner's view of them: descriptors only; their functions are never called here.
  std::vector<TestCase> test_cases() const;
  std::optional<Entry> find(std::string_view full_name) const;
  const Executable& executable(std::size_t number) const { return executables_.at(number); }

 private:
  std::vector<Executable> executables_;
  std::unordered_map<std::string, Entry> by_name_;
};

std::string full_test_name(const Executable& executable, const ListedTest& test);

}  // namespace testrun
