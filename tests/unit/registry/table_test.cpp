/*
 * Checks how table rows become registered tests. The table macros register their rows at namespace
 * scope, and the gtest cases then search the registry by full name, which joins module, table and
 * row label with "::". One table's tests are also run, to see that the body receives the row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "runner/registry/registry.hpp"

// The label of a row names its test in each form a text member takes; an empty or missing one
// gives the row's index.
namespace labels {
TESTRUN_MODULE(labels);

struct Owned {
  std::string label;
  int value;
};
// The index counts from zero over the whole table, so the unlabelled second row is
// "labels::owned::1".
const std::vector<Owned> owned_rows{{"first", 1}, {"", 2}};
TESTRUN_TEST_TABLE(owned, owned_rows)(const Owned&) {}

struct Viewed {
  std::string_view label;
};
constexpr Viewed viewed_rows[] = {{"seen"}};
TESTRUN_TEST_TABLE(viewed, viewed_rows)(const Viewed&) {}

struct InArray {
  char label[8];
};
const InArray array_rows[] = {{"boxed"}};
TESTRUN_TEST_TABLE(in_array, array_rows)(const InArray&) {}

struct Pointer {
  const char* label;
};
constexpr Pointer pointer_rows[] = {{"pointed"}, {nullptr}};
TESTRUN_TEST_TABLE(pointer, pointer_rows)(const Pointer&) {}

constexpr std::array<int, 2> unlabelled_rows{5, 6};
// An int has no label member, so both rows go by index; the extra argument sets the kind checked
// below.
TESTRUN_TEST_TABLE(unlabelled, unlabelled_rows, testrun::integration_test)(const int&) {}
}  // namespace labels

namespace {

TEST(Table, RowsAreNamedByTheirLabelElseTheirIndex) {
  const auto all = testrun::registered_tests();
  // Gives null for an unknown name, so the caller can report which one is missing.
  const auto find = [&](const std::string& name) -> const testrun::TestCase* {
    const auto it = std::find_if(all.begin(), all.end(), [&](const auto* c) { return c->desc.name == name; });
    return it == all.end() ? nullptr : *it;
  };
  for (const char* name : {"labels::owned::first", "labels::owned::1", "labels::viewed::seen",
                           "labels::in_array::boxed", "labels::pointer::pointed", "labels::pointer::1",
                           "labels::unlabelled::0", "labels::unlabelled::1"}) {
    const testrun::TestCase* const found = find(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->testfn.kind, testrun::TestFunction::Kind::dynamic_test) << name;
  }
  EXPECT_EQ(find("labels::unlabelled::1")->desc.kind, testrun::TestKind::integration);
}

// Each row's test runs the body on its own copy of the row.
struct Seen {
  const char* label;
  int value;
};
int seen_sum = 0;
const Seen seen_rows[] = {{"a", 3}, {"b", 4}};
TESTRUN_TEST_TABLE(sums, seen_rows)(const Seen& row) { seen_sum += row.value; }

TEST(Table, EachTestRunsTheBodyOnItsRow) {
  for (const auto* c : testrun::registered_tests()) {
    // This table stands outside a TESTRUN_MODULE, so its names start with the table name itself.
    // The rows add 3 and 4, hence 7.
    if (c->desc.name.rfind("sums::", 0) == 0) {
      EXPECT_TRUE(c->testfn.dynamic_test_fn().is_success());
    }
  }
  EXPECT_EQ(seen_sum, 7);
}

}  // namespace
