/*
 * Checks the text of a failure notice and where it goes: to a sink in one or more writes, into the
 * capture of the failing thread, or to standard error when there is none. Expected texts are built
 * by one helper and compared with what was captured, after the backtrace note has been dealt with.
 * Tests that depend on the backtrace mode or on the note being pending run in a child process, as
 * both are state of the whole process and would leak from one test to the next.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <barrier>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runner/capture/capture.hpp"
#include "runner/notice/failure.hpp"
#include "runner/notice/notice.hpp"
#include "runner/notice/thread_name.hpp"
#include "support/descriptors.hpp"
#include "support/notices.hpp"

namespace {

using testrun::backtrace_note;
using testrun::BacktraceMode;
using testrun::CaptureBuffer;
using testrun::ScopedCapture;
using testrun::SourceLocation;

// Must be called on the thread that writes the notice, which is why the tests store its result
// from inside the worker.
std::string tid_text() { return std::to_string(::gettid()); }

// For thread `worker`, id 77 and message `m` this gives a newline, `thread 'worker' (77) panicked
// at `, the place with a colon, and `m` on a line of its own.
std::string notice(std::string_view thread, const std::string& tid, std::string_view where,
                   std::string_view message) {
  return "\nthread '" + std::string(thread) + "' (" + tid + ") panicked at " + std::string(where) +
         ":\n" + std::string(message) + "\n";
}

using testrun::test_support::CapturedDescriptor;
using testrun::test_support::without_note;

// Keeps the writes apart, so that a test can check how many there were as well as their joined
// text.
class RecordingSink final : public testrun::NoticeSink {
 public:
  std::vector<std::string> writes;
  void write(std::string_view bytes) noexcept override { writes.emplace_back(bytes); }
  std::string joined() const {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }
};

// Death tests re-run the test binary, so each starts with a fresh process: the mode not yet
// read and the note still pending.
class NoticeProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The variable says `full` while no mode is set, and the mode must still be off; once set to full,
// it must survive the variable's change to 0.
TEST_F(NoticeProcessTest, ModeIsTheOneSetAtStartNotTheEnvironments) {
  EXPECT_EXIT(
      {
        ::setenv("TESTRUN_BACKTRACE", "full", 1);
        const bool unset_is_off = testrun::backtrace_mode() == BacktraceMode::off;
        testrun::set_backtrace_mode(BacktraceMode::full);
        ::setenv("TESTRUN_BACKTRACE", "0", 1);
        const bool kept = testrun::backtrace_mode() == BacktraceMode::full;
        std::exit(unset_is_off && kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(NoticeText, FitsInOneWriteOrComesInPiecesButWhole) {
  const SourceLocation where{"src/file.cpp", 12, 5};
  const std::string head = notice("worker", "77", "src/file.cpp:12:5", "");
  const std::size_t fixed = head.size();  // everything but the message
  // The head is 54 bytes here, so the middle sizes are 458 and 459: notices of 512 bytes, the
  // longest that goes out in one write, and of 513, the shortest that does not.
  for (const std::size_t message_size : {std::size_t{0}, 512 - fixed, 513 - fixed, std::size_t{5000}}) {
    const std::string message(message_size, 'm');
    RecordingSink sink;
    testrun::write_notice_text(sink, "worker", 77, where, message);
    EXPECT_EQ(sink.joined(), notice("worker", "77", "src/file.cpp:12:5", message)) << message_size;
    // Compares two truth values, so it fails both when a short notice is split and when a long one
    // is written at once.
    EXPECT_EQ(sink.writes.size() == 1, fixed + message_size <= 512) << message_size;
  }
}

TEST(FailureNotice, GoesIntoTheThreadsCaptureWithItsName) {
  CaptureBuffer buffer;
  std::string tid;
  std::thread worker([&] {
    const testrun::ThreadNameScope named("module::a_test");
    tid = tid_text();
    ScopedCapture capture(&buffer);
    testrun::write_failure_notice({"crates\\app\\src\\main.cpp", 6901, 9},
                                  "assertion failed: x\nsecond line");
  });
  worker.join();
  // Whether this notice carries the note depends on what failed earlier in the process, so the
  // note is taken off before comparing.
  EXPECT_EQ(without_note(buffer.take()),
            notice("module::a_test", tid, "crates\\app\\src\\main.cpp:6901:9",
                   "assertion failed: x\nsecond line"));
}

TEST(FailureNotice, UnnamedThreadAndStandardErrorWithoutCapture) {
  std::string tid;
  std::string written;
  std::thread worker([&] {
    tid = tid_text();
    const CapturedDescriptor err(2);
    // A failed ASSERT leaves only the lambda; `written` then stays empty and the comparison after
    // the join fails too.
    ASSERT_TRUE(err.ok());
    testrun::write_failure_notice({"a.cpp", 1, 2}, "boom");
    // Read while `err` still holds the descriptor; the join then makes both strings available to
    // the test's thread.
    written = err.text();
  });
  worker.join();
  EXPECT_EQ(without_note(written), notice("<unnamed>", tid, "a.cpp:1:2", "boom"));
}

TEST(FailureNotice, RaiseWritesTheNoticeThenThrows) {
  CaptureBuffer buffer;
  ScopedCapture capture(&buffer);
  try {
    testrun::raise_failure("it broke", {"b.cpp", 3, 4});
    FAIL() << "no throw";
  } catch (const testrun::Failure& failure) {
    EXPECT_EQ(failure.message(), "it broke");
  }
  EXPECT_EQ(testrun::current_capture(), &buffer);  // given back after the notice
  const std::string text = without_note(buffer.take());
  // Only the end is compared, as this test sets no thread name and does not record the id.
  EXPECT_TRUE(text.ends_with(") panicked at b.cpp:3:4:\nit broke\n")) << text;
}

TEST_F(NoticeProcessTest, ExactlyOneOfManySimultaneousFailuresCarriesTheNote) {
  EXPECT_EXIT(
      {
        ::unsetenv("TESTRUN_BACKTRACE");
        constexpr int count = 32;
        std::vector<std::unique_ptr<CaptureBuffer>> buffers;
        for (int i = 0; i < count; ++i) buffers.push_back(std::make_unique<CaptureBuffer>());
        std::barrier<> start(count);
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i) {
          // `i` is copied because the loop goes on changing it; the rest may be references, since
          // the threads are joined before those objects go away.
          threads.emplace_back([&, i] {
            const testrun::ThreadNameScope named("t" + std::to_string(i));
            ScopedCapture capture(buffers[static_cast<std::size_t>(i)].get());
            // Holds the threads until all 32 have their name and capture, so that they compete for
            // the one note.
            start.arrive_and_wait();
            testrun::write_failure_notice({"f.cpp", 1, 1}, "failed together");
          });
        }
        for (auto& t : threads) t.join();
        int notes = 0;
        bool each_alone = true;
        for (int i = 0; i < count; ++i) {
          std::string text = buffers[static_cast<std::size_t>(i)]->take();
          if (text.ends_with(backtrace_note)) ++notes;
          text = without_note(text);
          const std::string prefix = "\nthread 't" + std::to_string(i) + "' (";
          // The notice's own `thread '` starts at position 1, after the newline, so a search from
          // 2 finds only a second notice mixed into this buffer.
          each_alone = each_alone && text.starts_with(prefix) &&
                       text.ends_with(") panicked at f.cpp:1:1:\nfailed together\n") &&
                       text.find("thread '", 2) == std::string::npos;
          if (!each_alone) std::fprintf(stderr, "[%s]\n", text.c_str());
        }
        if (notes != 1) std::fprintf(stderr, "notes: %d\n", notes);
        std::exit(notes == 1 && each_alone ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Frames of the test itself are shown in short mode; the runner's own only in full mode.
void fail_with_backtrace(BacktraceMode mode, bool expect_runner_frames) {
  // Ends the process through std::exit, so it may only run as the statement of an EXPECT_EXIT,
  // where the mode it sets dies with the child.
  testrun::set_backtrace_mode(mode);
  CaptureBuffer buffer;
  {
    ScopedCapture capture(&buffer);
    testrun::write_failure_notice({"g.cpp", 1, 1}, "traced");
  }
  const std::string text = buffer.take();
  // Frame 0 must follow the message directly, with nothing between the heading and the trace.
  const std::string trace_head = "panicked at g.cpp:1:1:\ntraced\nstack backtrace:\n  0: ";
  // Built without libbacktrace, the backtrace asked for says so, in either mode.
  const bool ok = TESTRUN_TESTS_HAVE_BACKTRACE
                      ? text.find(trace_head) != std::string::npos &&
                            text.find(backtrace_note) == std::string::npos &&
                            text.find("TestBody") != std::string::npos &&
                            (text.find("testrun::write_backtrace_part") != std::string::npos) ==
                                expect_runner_frames
                      : text.ends_with("panicked at g.cpp:1:1:\ntraced\nstack backtrace:\n"
                                       "  unavailable: the runner was built without libbacktrace\n");
  // The child's text goes to standard error, since its exit code alone would not tell what was
  // wrong.
  if (!ok) std::fputs(text.c_str(), stderr);
  std::exit(ok ? 0 : 1);
}

TEST_F(NoticeProcessTest, ShortBacktraceShowsOnlyTheFailingCode) {
  EXPECT_EXIT(fail_with_backtrace(BacktraceMode::short_frames, false), ::testing::ExitedWithCode(0), "");
}

TEST_F(NoticeProcessTest, FullBacktraceShowsEveryFrame) {
  EXPECT_EXIT(fail_with_backtrace(BacktraceMode::full, true), ::testing::ExitedWithCode(0), "");
}

}  // namespace
