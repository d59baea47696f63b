/*
 * Runs two separately built programs, each narrowed to the dashboard test on one thread, and
 * checks the exit status and the failure notice on standard output. The patterns leave varying
 * parts open through {ANY} and {TID}.
 */
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace {

// The fault-injection builds fail the dashboard test at the two checks of its body.
TEST(AppFaultBuilds, FailAtTheirCheck) {
  const auto fail_refresh = e2e::run({.program = e2e::built("app_tests_fail_refresh"),
                                      .args = {"--test-threads", "1", "dashboard"}});
  EXPECT_EQ(fail_refresh.exit_code, 101);
  EXPECT_TRUE(e2e::matches(fail_refresh.out,
                           "{ANY}thread 'tests::dashboard_refresh_tests_ui_refresh_all_path' ({TID}) "
                           "panicked at crates\\app\\src\\main.cpp:6901:9:\n"
                           "assertion failed: ui_receipt.succeeded\n{ANY}"))
      << fail_refresh.out;

  // The notice now names the next source line, 6902, an equality check, so it shows both values:
  // an empty list against one holding "refresh-all".
  const auto no_record = e2e::run({.program = e2e::built("app_tests_no_record"),
                                   .args = {"--test-threads", "1", "dashboard"}});
  EXPECT_EQ(no_record.exit_code, 101);
  EXPECT_TRUE(e2e::matches(no_record.out,
                           "{ANY}panicked at crates\\app\\src\\main.cpp:6902:9:\n"
                           "assertion `left == right` failed\n"
                           "  left: []\n"
                           " right: [\"refresh-all\"]\n{ANY}"))
      << no_record.out;
}

}  // namespace
