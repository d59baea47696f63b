#pragma once

// GoogleTest's command-line flags and their GTEST_ environment twins, as the runner's options.

#include <string>
#include <string_view>
#include <vector>

namespace testing::internal {

struct GoogleTestFlags {
  std::string filter;  // empty: every test
  bool list_tests = false;
  bool also_run_disabled = false;
  bool break_on_failure = false;
  std::string output;  // "xml", "xml:PATH", ...
  std::string repeat;
  std::string color;
  bool shuffle = false;
  std::string random_seed;  // 0 or none: a seed of the moment
  bool fail_fast = false;
  bool brief = false;
  bool help = false;
  bool recreate_environments = false;
  std::vector<std::string> refused;  // flags the runner has no counterpart for, as given
};

// Takes the --gtest_ flags out of argv, as GoogleTest's InitGoogleTest does, over the values of
// their environment twins.
GoogleTestFlags take_flags(int* argc, char** argv);

// GoogleTest's filter: POSITIVE[-NEGATIVE], each a ':'-separated list of patterns in which '*'
// is any text and '?' any one character; an empty positive part selects everything.
bool filter_selects(std::string_view filter, std::string_view name);

// The runner's arguments for the flags: `program`, the options the flags ask for, the
// arguments left in argv, then the selected names as exact filters when a filter was given.
// False, with the error in `error`, for a flag that has no counterpart.
bool runner_arguments(const GoogleTestFlags& flags, int argc, char** argv, const std::vector<std::string>& names,
                      std::vector<std::string>& arguments, std::string& error);

struct ListedTest {
  std::string name;
  std::string type_param;   // a typed test's type, else empty
  std::string value_param;  // a value-parameterized test's value, else empty
  bool value_parameterized = false;
};

// The tests in GoogleTest's listing layout: "Suite." lines, each test's name indented under it;
// a typed suite's line ends "  # TypeParam = TYPE" and a parameterized test's "  # GetParam() =
// VALUE", each on one line and cut after 250 characters.
std::string listing(const std::vector<ListedTest>& tests);

}  // namespace testing::internal
