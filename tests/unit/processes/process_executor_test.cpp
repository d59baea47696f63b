#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runner/processes/process_executor.hpp"
#include "runner/scheduling/repeat.hpp"
#include "support/doubles.hpp"

namespace {

using testrun::Duration;
using testrun::FinishedTest;
using testrun::TestOutcome;

TEST(ChildResult, EveryFieldComesBack) {
  FinishedTest sent;
  sent.outcome = TestOutcome::failed_with_message("panic did not contain expected string");
  sent.outcome.bench = {12.5, 3.25};
  sent.exec_time = Duration{3, 999'999'999};
  sent.stdout_bytes = std::string("out\0put", 7);
  sent.elapsed = Duration{4, 5};
  sent.failure_message = "assertion `left == right` failed\n  left: 1\n right: 2";
  sent.descriptor.ignore_message = "skipped: no device";
  sent.properties = {{"key", "value"}, {"", ""}, {std::string("nul\0inside", 10), "x"}};
  const std::optional<FinishedTest> back = testrun::decode_result(testrun::encode_result(sent));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->outcome, sent.outcome);
  EXPECT_EQ(back->exec_time, sent.exec_time);
  EXPECT_EQ(back->stdout_bytes.view(), sent.stdout_bytes.view());
  // The engine's document shows both for a test that ran in a process of its own.
  EXPECT_EQ(back->elapsed, sent.elapsed);
  EXPECT_EQ(back->failure_message, sent.failure_message);
  // A skip's reason is given as the test runs.
  EXPECT_EQ(back->descriptor.ignore_message, sent.descriptor.ignore_message);
  EXPECT_EQ(back->properties, sent.properties);

  FinishedTest untimed;
  const std::optional<FinishedTest> plain = testrun::decode_result(testrun::encode_result(untimed));
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->exec_time.has_value());
  EXPECT_FALSE(plain->descriptor.ignore_message.has_value());
}

// A child that dies while it writes leaves part of its result: that is no result at all. The
// launcher's check of a whole result, which allocates nothing, and the runner's reading agree.
TEST(ChildResult, EveryCutShortOrLengthenedResultIsRefused) {
  FinishedTest sent;
  sent.outcome = TestOutcome::failed_with_message("message");
  sent.stdout_bytes = "output";
  sent.descriptor.ignore_message = "reason";
  sent.properties = {{"name", "value"}};
  const std::string whole = testrun::encode_result(sent);
  EXPECT_TRUE(testrun::wire::whole_result(whole));
  std::string kind_unknown = whole;
  kind_unknown[0] = '\x7f';
  FinishedTest past_a_second = sent;
  past_a_second.exec_time = Duration{0, 1'000'000'000};
  FinishedTest elapsed_past_a_second = sent;
  elapsed_past_a_second.elapsed = Duration{0, 1'000'000'000};
  std::vector<std::string> refused = {whole + "x", kind_unknown, testrun::encode_result(past_a_second),
                                      testrun::encode_result(elapsed_past_a_second)};
  for (std::size_t size = 0; size < whole.size(); ++size) refused.push_back(whole.substr(0, size));
  for (const std::string& bytes : refused) {
    EXPECT_FALSE(testrun::decode_result(bytes).has_value()) << bytes.size();
    EXPECT_FALSE(testrun::wire::whole_result(bytes)) << bytes.size();
  }
}

// What the launcher reads of the settings, through its pipe, is what the runner sent; a pipe
// that ends before the settings do gives none.
TEST(LaunchSettings, ComeThroughThePipeAsSent) {
  testrun::LaunchSettings untimed;
  untimed.config.capture = false;
  testrun::LaunchSettings timed;
  timed.config.force_ignore = true;
  timed.config.measure_benchmarks = true;
  testrun::ExecTimeSettings& times = timed.config.time_settings.emplace();
  times.unit = {Duration{1, 2}, Duration{3, 4}};
  times.integration = {Duration{5, 6}, Duration{7, 8}};
  times.documentation = {Duration{9, 999'999'999}, Duration{11, 12}};
  times.fail_on_critical = true;
  const auto through_pipe = [](const std::string& bytes) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    EXPECT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(ends[1]);
    std::optional<testrun::LaunchSettings> read = testrun::wire::read_settings(ends[0]);
    ::close(ends[0]);
    return read;
  };
  for (const testrun::LaunchSettings& sent : {untimed, timed}) {
    const std::string bytes = testrun::encode_settings(sent);
    const std::optional<testrun::LaunchSettings> read = through_pipe(bytes);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->config.capture, sent.config.capture);
    EXPECT_EQ(read->config.force_ignore, sent.config.force_ignore);
    EXPECT_EQ(read->config.measure_benchmarks, sent.config.measure_benchmarks);
    EXPECT_EQ(read->config.time_settings, sent.config.time_settings);
    EXPECT_FALSE(through_pipe(bytes.substr(0, bytes.size() - 1)).has_value());
  }
}

TEST(ChildEnding, SaysHowTheProcessEnded) {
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

// A process's state letter and parent, from /proc; nothing once it has gone.
struct ProcessState {
  char state = 0;
  pid_t parent = 0;
};
std::optional<ProcessState> process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(name_end + 1));
  ProcessState found;
  rest >> found.state >> found.parent;
  return found;
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  DIR* const proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::optional<ProcessState> state = process_state(pid);
    if (state && state->parent == parent) children.push_back(pid);
  }
  ::closedir(proc);
  return children;
}

// Polls `done` for up to ten seconds.
template <class Done>
bool within_seconds(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A launcher forks its next test's process ahead of the test. One killed from outside while it
// waits is replaced when the test comes: the test runs, and passes.
TEST(ProcessPerTest, AWaitingProcessKilledFromOutsideIsReplaced) {
  std::vector<testrun::IndexedCase> tests;
  tests.push_back({0, testrun::test_support::make_test("passes")});
  const auto results = std::make_shared<testrun::ResultChannel>();
  testrun::ProcessPerTest executor(testrun::WorkerConfig{}, tests, results, {std::nullopt}, 1);

  std::vector<pid_t> launchers;
  ASSERT_TRUE(within_seconds([&] { return (launchers = children_of(::getpid())).size() == 1; }));
  std::vector<pid_t> waiting;
  ASSERT_TRUE(within_seconds([&] { return (waiting = children_of(launchers[0])).size() == 1; }));
  ASSERT_EQ(::kill(waiting[0], SIGKILL), 0);
  // Dead, and not reaped yet: the launcher looks at its process only when a test comes.
  ASSERT_TRUE(within_seconds([&] {
    const std::optional<ProcessState> state = process_state(waiting[0]);
    return !state || state->state == 'Z';
  }));

  executor.allow(1);
  const std::optional<FinishedTest> finished =
      results->receive(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->outcome, TestOutcome::ok()) << finished->outcome.message;
}

// Tests that close every descriptor but 0 to 2, their result pipe among them, as a daemonising
// helper does, and then end in each way a result can.
void close_all_but_standard() {
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
}
testrun::TestEntryResult closes_and_passes() {
  close_all_but_standard();
  return testrun::TestEntryResult::success();
}
testrun::TestEntryResult closes_and_fails() {
  close_all_but_standard();
  testrun::raise_failure("failed after closing");
}
testrun::TestEntryResult closes_and_fails_at_length() {
  close_all_but_standard();
  testrun::raise_failure(std::string(std::size_t{2} << 20, 'x'));
}
testrun::TestEntryResult closes_and_hangs() {
  close_all_but_standard();
  std::this_thread::sleep_for(std::chrono::seconds(30));
  return testrun::TestEntryResult::success();
}

// The verdict of a test that closed its result pipe still comes from the test, not from how its
// process ended afterwards; its time limit still holds once the pipe is gone.
TEST(ProcessPerTest, ATestThatClosesItsResultPipeKeepsItsVerdict) {
  struct Case {
    const char* name;
    testrun::StaticTestFn body;
    std::optional<testrun::TimeLimit> limit;
    TestOutcome::Kind kind;
    std::string message_starts;  // the failure message, or its start
  };
  const Case cases[] = {
      {"passes", &closes_and_passes, std::nullopt, TestOutcome::Kind::ok, ""},
      {"fails", &closes_and_fails, std::nullopt, TestOutcome::Kind::failed, "failed after closing"},
      {"fails at length", &closes_and_fails_at_length, std::nullopt, TestOutcome::Kind::failed_with_message,
       "the test closed the pipe its result goes through, and its result of "},
      {"hangs", &closes_and_hangs, testrun::time_limit_of(200), TestOutcome::Kind::failed_with_message,
       "timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<testrun::IndexedCase> tests;
    tests.push_back({0, testrun::test_support::make_test(c.name)});
    tests[0].test.testfn = testrun::TestFunction::static_test(c.body);
    const auto results = std::make_shared<testrun::ResultChannel>();
    testrun::ProcessPerTest executor(testrun::WorkerConfig{}, tests, results, {c.limit}, 1);
    executor.allow(1);
    const std::optional<FinishedTest> finished =
        results->receive(std::chrono::steady_clock::now() + std::chrono::seconds(20));
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->outcome.kind, c.kind) << finished->outcome.message;
    EXPECT_TRUE(finished->failure_message.starts_with(c.message_starts)) << finished->failure_message.substr(0, 200);
  }
}

}  // namespace
