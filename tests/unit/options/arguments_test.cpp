/*
 * Checks that collect_process_arguments copies argv in order, empty arguments included, and fails
 * on the first one that is not valid UTF-8.
 */
#include "runner/options/arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.hpp"

namespace testrun {
namespace {

TEST(CollectProcessArguments, KeepsValidTextInOrder) {
  std::vector<std::string> storage = {"./app_tests", "--skip", "", "caf\xc3\xa9"};
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  EXPECT_EQ(collect_process_arguments(static_cast<int>(storage.size()), argv.data()), storage);
  EXPECT_TRUE(collect_process_arguments(0, argv.data()).empty());
}

TEST(CollectProcessArguments, InvalidTextIsFatalAndNamed) {
  TESTRUN_SKIP_IF_FAILURE_ABORTS();
  // The literal is split because "\xffb" would read b as another hex digit.
  std::vector<std::string> storage = {"./app_tests", "ok", "a\xff" "b", "\xfe"};
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  // Arguments count from 0, the program name; the bad byte is shown as U+FFFD.
  EXPECT_EQ(test_support::failure_of([&] {
              collect_process_arguments(static_cast<int>(argv.size()), argv.data());
            }),
            "argument 2 is not valid Unicode text: a\xef\xbf\xbd" "b");
}

}  // namespace
}  // namespace testrun
