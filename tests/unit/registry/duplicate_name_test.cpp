/*
 * Checks the search for two tests that share a full name. declared() builds cases with a chosen
 * name and position, and the table says which pair find_duplicate_name must return, or that there
 * is none.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runner/registry/registry.hpp"

namespace testrun {
namespace {

// The body is a placeholder that succeeds; only the name, file and line matter to these checks.
TestCase declared(std::string name, std::string file, std::uint64_t line) {
  TestCase c;
  c.desc.name = std::move(name);
  c.desc.source_path = std::move(file);
  c.desc.start_line = line;
  c.testfn = TestFunction::dynamic_test([] { return TestEntryResult::success(); });
  return c;
}

TEST(FindDuplicateName, NamesTheFirstPairInSourceOrder) {
  struct Case {
    const char* what;
    std::vector<TestCase> tests;
    const char* first_file;  // null: no duplicate
    const char* second_file;
  };
  // Names are ranked first, then places within a name. In the last case b::t has the earliest
  // file, 1.cpp, yet the a::t pair is reported because a::t sorts lower. An empty path sorts
  // before "gen.cpp".
  const Case cases[] = {
      {"none", {declared("a::x", "a.cpp", 1), declared("a::y", "a.cpp", 2), declared("a::x2", "a.cpp", 3)}, nullptr,
       nullptr},
      {"empty", {}, nullptr, nullptr},
      // Later in the list, earlier in the source: reported in source order.
      {"two files", {declared("m::t", "z.cpp", 1), declared("m::u", "a.cpp", 1), declared("m::t", "b.cpp", 9)},
       "b.cpp", "z.cpp"},
      {"registered at run time without a source", {declared("gen::t", "", 0), declared("gen::t", "gen.cpp", 4)}, "",
       "gen.cpp"},
      {"first name in byte order wins", {declared("b::t", "1.cpp", 1), declared("a::t", "2.cpp", 1),
                                         declared("b::t", "3.cpp", 1), declared("a::t", "4.cpp", 1)},
       "2.cpp", "4.cpp"},
  };
  for (const Case& c : cases) {
    const std::optional<DuplicateName> found = find_duplicate_name(c.tests);
    if (c.first_file == nullptr) {
      EXPECT_FALSE(found) << c.what;
      continue;
    }
    ASSERT_TRUE(found) << c.what;
    EXPECT_EQ(found->first->name, found->second->name) << c.what;
    EXPECT_EQ(found->first->source_path, c.first_file) << c.what;
    EXPECT_EQ(found->second->source_path, c.second_file) << c.what;
  }
}

}  // namespace
}  // namespace testrun
