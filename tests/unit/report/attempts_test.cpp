#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/report/attempts.hpp"

namespace testrun {
namespace {

TEST(ShownOutput, EachFailedAttemptUnderItsHeaderWithItsNoteThenTheLast) {
  struct Case {
    std::vector<FailedAttempt> failed;
    std::string last;
    std::string shown;
  };
  std::vector<Case> cases;
  cases.push_back({{}, "only\n", "only\n"});
  cases.push_back({{{"a", TestOutcome::failed()}}, "b", "[attempt 1 failed]\na\n[attempt 2]\nb"});
  // A note stands on a line of its own, also after an attempt that wrote nothing.
  cases.push_back({{{"", TestOutcome::failed_with_message("the test's process was killed by SIGABRT")},
                    {"x\n", TestOutcome::timed_out()}},
                   "",
                   "[attempt 1 failed]\nnote: the test's process was killed by SIGABRT\n"
                   "[attempt 2 failed]\nx\n[attempt 3]\n"});
  for (const Case& c : cases) {
    const ShownOutput shown(c.failed, c.last);
    EXPECT_EQ(shown.view(), c.shown);
  }
  // Without failed attempts the output is shown where it is, however large.
  const std::string large(1 << 20, 'o');
  EXPECT_EQ(ShownOutput({}, large).view().data(), large.data());
}

}  // namespace
}  // namespace testrun
