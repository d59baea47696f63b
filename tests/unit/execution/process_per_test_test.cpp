#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "runner/execution/isolation.hpp"
#include "runner/execution/process_per_test.hpp"

namespace {

using testrun::Duration;
using testrun::FinishedTest;
using testrun::TestOutcome;

TEST(ChildResult, EveryFieldComesBack) {
  FinishedTest sent;
  sent.outcome = TestOutcome::failed_with_message("panic did not contain expected string");
  sent.outcome.bench = {12.5, 3.25};
  sent.exec_time = Duration{3, 999'999'999};
  // The explicit length 7 keeps the zero byte and what follows it; built from the literal alone,
  // the string would end at "out" and could not show that output survives past a zero.
  sent.stdout_bytes = std::string("out\0put", 7);
  sent.elapsed = Duration{4, 5};
  sent.failure_message = "assertion `left == right` failed\n  left: 1\n right: 2";
  const std::optional<FinishedTest> back = testrun::decode_result(testrun::encode_result(sent));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->outcome, sent.outcome);
  EXPECT_EQ(back->exec_time, sent.exec_time);
  EXPECT_EQ(back->stdout_bytes.view(), sent.stdout_bytes.view());
  // The engine's document shows both for a test that ran in a process of its own.
  EXPECT_EQ(back->elapsed, sent.elapsed);
  EXPECT_EQ(back->failure_message, sent.failure_message);

  // A missing time has to come back as missing, not as a duration of zero.
  FinishedTest untimed;
  const std::optional<FinishedTest> plain = testrun::decode_result(testrun::encode_result(untimed));
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->exec_time.has_value());
}

// A child that dies while it writes leaves part of its result: that is no result at all.
TEST(ChildResult, EveryCutShortOrLengthenedResultIsRefused) {
  FinishedTest sent;
  sent.outcome = TestOutcome::failed_with_message("message");
  sent.stdout_bytes = "output";
  const std::string whole = testrun::encode_result(sent);
  // Cuts at each length from 0 to one byte short of the whole, so the empty string is refused too.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_FALSE(testrun::decode_result(whole.substr(0, size)).has_value()) << size;
  }
  EXPECT_FALSE(testrun::decode_result(whole + "x").has_value());
}

TEST(ChildEnding, SaysHowTheProcessEnded) {
  // The first field tells how to read the number: true makes 11 a signal, false makes 3 an exit
  // status.
  EXPECT_EQ(testrun::ended_without_result({true, 11}),
            "the test's process was killed by SIGSEGV (Segmentation fault)");
  EXPECT_EQ(testrun::ended_without_result({false, 3}),
            "the test's process exited with status 3 before the test finished");
}

// Every copy gets an index no test of the run has, however the two lists interleave.
TEST(Repeat, CopiesAreNumberedPastTheHighestIndexOfBothLists) {
  struct Numbered {
    std::size_t index;
  };
  const auto indexes = [](const std::vector<Numbered>& list) {
    std::vector<std::size_t> found;
    for (const Numbered& test : list) found.push_back(test.index);
    return found;
  };
  struct Case {
    std::vector<std::size_t> tests, benchmarks;
    std::vector<std::size_t> repeated_tests, repeated_benchmarks;
  };
  for (const Case& c : {
           // A benchmark between the tests.
           Case{{0, 2}, {1}, {0, 2, 3, 5, 6, 8}, {1, 4, 7}},
           // The benchmark last, above every test.
           Case{{0, 1}, {2}, {0, 1, 3, 4, 6, 7}, {2, 5, 8}},
           // Filtered out or shuffled: gaps and any order.
           Case{{5, 1}, {}, {5, 1, 11, 7, 17, 13}, {}},
       }) {
    std::vector<Numbered> tests, benchmarks;
    for (const std::size_t index : c.tests) tests.push_back({index});
    for (const std::size_t index : c.benchmarks) benchmarks.push_back({index});
    testrun::repeat_rounds(tests, benchmarks, 3);
    EXPECT_EQ(indexes(tests), c.repeated_tests);
    EXPECT_EQ(indexes(benchmarks), c.repeated_benchmarks);
  }
}

}  // namespace
