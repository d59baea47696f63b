#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "runner/registry/registry.hpp"

// A module declared at global scope names the file's tests, except those of a namespace with a
// module of its own.
TESTRUN_MODULE(whole_file);
TESTRUN_TEST(at_global_scope) {}
namespace plain {
TESTRUN_TEST(in_a_namespace_without_module) {}
}  // namespace plain
namespace own {
TESTRUN_MODULE(own);
TESTRUN_TEST(in_a_module_of_its_own) {}
}  // namespace own
// A module repeated with its path, as a file made of parts that each declare it does.
namespace parts {
TESTRUN_MODULE(parts::joined);
TESTRUN_TEST(first_part) {}
}  // namespace parts
namespace parts {
TESTRUN_MODULE(parts::joined);
TESTRUN_MODULE(parts::joined);
TESTRUN_TEST(second_part) {}
}  // namespace parts

namespace {

TEST(Module, AtGlobalScopeNamesTheFilesTests) {
  const auto all = testrun::registered_tests();
  for (const char* name : {"whole_file::at_global_scope", "whole_file::in_a_namespace_without_module",
                           "own::in_a_module_of_its_own",
                           "parts::joined::first_part", "parts::joined::second_part"}) {
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const auto* c) { return c->desc.name == name; }))
        << name;
  }
}

}  // namespace
