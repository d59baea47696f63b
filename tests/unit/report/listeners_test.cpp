#include <gtest/gtest.h>

#include <string>

#include "runner/report/listeners.hpp"

namespace testrun {
namespace {

TEST(ListenedTest, OutcomeAndMessageAsAListenerHearsThem) {
  struct Case {
    TestOutcome outcome;
    std::string caught;  // what the test boundary caught
    ListenedOutcome heard;
    std::string message;
  };
  const Case cases[] = {
      {TestOutcome::ok(), "", ListenedOutcome::passed, ""},
      {TestOutcome::failed(), "assertion failed: x", ListenedOutcome::failed, "assertion failed: x"},
      // The runner's own reason comes before anything the boundary caught.
      {TestOutcome::failed_with_message("the test's process was killed by SIGABRT"), "",
       ListenedOutcome::failed, "the test's process was killed by SIGABRT"},
      {TestOutcome::timed_out(), "", ListenedOutcome::timed_out, ""},
      {TestOutcome::ignored(), "", ListenedOutcome::ignored, ""},
      {TestOutcome::benchmarked({5.0, 1.0}), "", ListenedOutcome::measured, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TestDescriptor desc;
    desc.name = "m::t";
    FinishedTest finished{0, desc, c.outcome, std::nullopt, "last", Duration{1, 5}, c.caught};
    finished.attempt = 2;
    finished.failed_attempts.push_back({"first", TestOutcome::failed()});
    const ListenedTest heard = listened_test(finished);
    EXPECT_EQ(heard.name, "m::t");
    EXPECT_EQ(heard.outcome, c.heard);
    EXPECT_EQ(heard.message, c.message);
    // The reported attempt's own output: the headers of earlier ones are the reports' text.
    EXPECT_EQ(heard.output, "last");
    EXPECT_EQ(heard.time, std::chrono::nanoseconds(1'000'000'005));
    EXPECT_EQ(heard.attempt, 2u);
  }
}

}  // namespace
}  // namespace testrun
