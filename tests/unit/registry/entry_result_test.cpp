#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "runner/notice/failure.hpp"
#include "testrun/register.hpp"

namespace {

using testrun::TestEntryResult;

// The error text is owned: copies are independent, moves leave success behind, and assignment
// replaces the text it held (the sanitizer builds see a leak or a double release).
TEST(TestEntryResult, OwnsItsErrorThroughCopiesAndMoves) {
  TestEntryResult failed = TestEntryResult::failure("broken");
  TestEntryResult copy = failed;
  TestEntryResult moved = std::move(failed);
  EXPECT_TRUE(failed.is_success());  // what a move leaves behind
  EXPECT_EQ(copy.error(), "broken");
  EXPECT_EQ(moved.error(), "broken");

  copy = TestEntryResult::failure("replaced");
  EXPECT_EQ(copy.error(), "replaced");
  moved = copy;
  EXPECT_EQ(moved.error(), "replaced");
  copy = TestEntryResult::success();
  EXPECT_TRUE(copy.is_success());
  EXPECT_EQ(moved.error(), "replaced");
}

TEST(Failure, CopiesItsMessage) {
  testrun::Failure original(std::string("first"));
  testrun::Failure copy = original;
  original = testrun::Failure(testrun::TextBuilder("second"));
  EXPECT_EQ(copy.message(), "first");
  EXPECT_EQ(original.message(), "second");
}

}  // namespace
