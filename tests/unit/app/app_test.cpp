// The application's pieces, reached by compiling its source into this test without its main().
#define APP_NO_MAIN
#include "crates/app/src/main.cpp"
#undef TEST
#undef BENCH
#line 7 "tests/unit/app/app_test.cpp"

#include <gtest/gtest.h>
#include <testrun/register.hpp>

#include <string>
#include <vector>

namespace {

// Counts calls and returns scripted results.
struct SpyBackend {
  bool fail = false;
  // Mutable because the operations below are const yet must leave a trace.
  mutable int all_calls = 0;
  mutable std::vector<std::string> one_targets;

  app::BackendResult refresh_all() const {
    ++all_calls;
    return fail ? app::BackendResult::failure("refresh failed") : app::BackendResult::success();
  }
  app::BackendResult refresh_one(std::string_view target) const {
    // Stores an owned copy, so the record stays valid after the caller's view has gone.
    one_targets.emplace_back(target);
    return fail ? app::BackendResult::failure("target down") : app::BackendResult::success();
  }
};

TEST(RefreshAction, CallsExactlyOneOperationAndReportsItsResult) {
  struct Case {
    std::optional<std::string> target;
    bool fail;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {std::nullopt, false, std::nullopt},
      {std::nullopt, true, "refresh failed"},
      {"sales", false, std::nullopt},
      {"sales", true, "target down"},
      {"", false, std::nullopt},  // an empty target is still a target
  };
  for (const Case& c : cases) {
    // A fresh backend for each case keeps the counts below at zero or one.
    SpyBackend backend;
    backend.fail = c.fail;
    const app::UiReceipt receipt = app::refresh_dashboard(backend, c.target);
    EXPECT_EQ(receipt.target, c.target);
    EXPECT_EQ(receipt.error, c.error);
    EXPECT_EQ(receipt.succeeded, !c.fail);
    // Success and the presence of an error must be exact opposites, whichever operation ran.
    EXPECT_EQ(receipt.succeeded, !receipt.error.has_value());
    if (c.target) {
      EXPECT_EQ(backend.all_calls, 0);
      // Comparing the whole vector checks the number of calls and the argument together: the empty
      // target must give one empty string, not an empty vector.
      EXPECT_EQ(backend.one_targets, std::vector<std::string>{*c.target});
    } else {
      EXPECT_EQ(backend.all_calls, 1);
      EXPECT_TRUE(backend.one_targets.empty());
    }
  }
  SpyBackend backend;
  EXPECT_TRUE(app::refresh_dashboard_all(backend).succeeded);
  EXPECT_EQ(backend.all_calls, 1);
}

TEST(RecordingBackend, RecordsRefreshAllEvenWhenItFails) {
  const tests::RecordingBackend backend;
  EXPECT_TRUE(backend.refresh_all().succeeded());
  *backend.fail_refresh.write(testrun::SourceLocation::current()) = true;
  // The write guard above was a temporary and is gone by now, so the backend can read the flag
  // during this call.
  app::BackendResult failed = backend.refresh_all();
  // Stops here on an unexpected success, since there would be no error to take.
  ASSERT_FALSE(failed.succeeded());
  EXPECT_EQ(std::move(failed).take_error(), "refresh failed");
  EXPECT_TRUE(backend.refresh_one("anything").succeeded());
  const auto commands = backend.commands.read(testrun::SourceLocation::current());
  // Two entries for one successful and one failed call; `refresh_one` adds none.
  EXPECT_EQ(*commands, (std::vector<std::string_view>{"refresh-all", "refresh-all"}));
}

TEST(RecordingBackend, AccessConflictFailsTheTest) {
  const tests::RecordingBackend backend;
  // The guard has to be a named variable: it must still be held when the backend tries to write.
  const auto reading = backend.commands.read(testrun::SourceLocation::current());
  try {
    backend.refresh_all();  // wants to write `commands` while it is read
    FAIL() << "no failure raised";
  } catch (const testrun::Failure& failure) {
    EXPECT_EQ(failure.message(), "access conflict: `commands` cannot be written while it is being read");
  }
  // The opposite conflict, a read during a write. `reading` is still held, but it belongs to the
  // other field and does not get in the way.
  const auto writing = backend.fail_refresh.write(testrun::SourceLocation::current());
  EXPECT_THROW(backend.fail_refresh.read(testrun::SourceLocation::current()), testrun::Failure);
}

TEST(ListRendering, QuotesAndEscapesEntries) {
  using List = std::vector<std::string_view>;
  EXPECT_EQ(testrun::render(List{}), "[]");
  EXPECT_EQ(testrun::render(List{"refresh-all"}), R"(["refresh-all"])");
  EXPECT_EQ(testrun::render(List{"refresh-all", "refresh-all"}),
            R"(["refresh-all", "refresh-all"])");
  EXPECT_EQ(testrun::render(List{"a\"b\\c\nd\x01"}), R"(["a\"b\\c\nd\u{01}"])");
}

TEST(DashboardTest, EqualityFailureShowsBothLists) {
  // Named as the application's test names the sides of its comparison.
  const std::vector<std::string_view> left;
  const std::vector<std::string_view> right{"refresh-all"};
  try {
    TESTRUN_ASSERT_EQ(left, right);
    FAIL() << "no failure raised";
  } catch (const testrun::Failure& failure) {
    // The label "left" is indented one space more than "right", so that the colons line up.
    EXPECT_EQ(failure.message(),
              "assertion `left == right` failed\n  left: []\n right: [\"refresh-all\"]");
  }
}

TEST(CheckTermination, MapsStatusToResult) {
  EXPECT_TRUE(testrun::check_termination(0).is_success());
  EXPECT_TRUE(testrun::check_termination().is_success());
  // Any status but zero is a failure, negative ones included, and the message shows the number
  // with its sign.
  for (const int status : {3, -1}) {
    const auto result = testrun::check_termination(status);
    ASSERT_FALSE(result.is_success());
    EXPECT_EQ(result.error(), "the test returned a termination value with a non-zero status code (" +
                                  std::to_string(status) + ") which indicates a failure");
  }
}

TEST(Registry, HoldsTheTwoApplicationTestsInNameOrder) {
  const auto cases = testrun::registered_tests();
  // Stops before the loop indexes a shorter list.
  ASSERT_EQ(cases.size(), 2u);
  // The line numbers run the other way, 6920 before 6897, so a registry ordered by line would fail
  // here.
  const struct {
    const char* name;
    std::uint64_t line;
  } expected[] = {
      {"optimistic_update_tests::optimistic_update_helpers_exist_and_compile", 6920},
      {"tests::dashboard_refresh_tests_ui_refresh_all_path", 6897},
  };
  for (std::size_t i = 0; i < 2; ++i) {
    // The whole descriptor is compared, so the fields not set below must hold their defaults in
    // the registered test too.
    testrun::TestDescriptor want;
    want.name = expected[i].name;
    want.source_path = "crates\\app\\src\\main.cpp";
    want.start_line = want.end_line = expected[i].line;
    want.start_col = 8;
    want.end_col = 51;
    EXPECT_EQ(cases[i]->desc, want) << i;
    EXPECT_EQ(cases[i]->testfn.kind, testrun::TestFunction::Kind::static_test);
    // Calls the registered function itself, so both of the application's tests really run inside
    // this one.
    EXPECT_TRUE(cases[i]->testfn.test().is_success());
  }
}

}  // namespace
