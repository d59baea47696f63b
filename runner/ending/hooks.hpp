#pragma once

// What the crash, interruption and exit hooks share: the tests running now, the thread that
// ends the process, and the writing of an ending. Only the files of ending/ include it.

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "runner/capture/capture.hpp"
#include "runner/ending/ending_report.hpp"
#include "runner/ending/running_tests.hpp"
#include "runner/notice/notice.hpp"
#include "runner/records/run_records.hpp"
#include "runner/text/write_all.hpp"

namespace testrun::hooks {

// The thread that ends the process, 0 until one does. The first ending of the process
// reports; another thread that crashes, exits or terminates meanwhile waits for it to end the
// process, and a crash inside the report's own ending takes the default action.
extern std::atomic<pid_t> ending_thread;

pid_t thread_id() noexcept;

// Ends the process by `signal_number` as if no handler had been installed.
void end_by(int signal_number) noexcept;

// Every RunningTestScope, each in a slot of its own, for a crash on a thread that names no
// test. A scope that finds no free slot goes unlisted: such a crash is then nobody's.
inline constexpr std::size_t running_slots = 256;
extern std::atomic<const RunningTestScope*> running_scopes[running_slots];

// The threads of running tests stop while a process ends, so that their captures hold still
// to be read and nothing they print comes after the report.
extern std::atomic<int> park_signal;  // set while the hook is installed
void on_park_signal(int signal_number);
// Stops every other thread that runs a test, waiting a bounded time for each to stop: a thread
// may block the signal. `ending` (when not 0) is known not to stop.
void park_running_tests(pid_t ending = 0) noexcept;

// The slot of the test `name` on `thread`, a thread of this process, with how often that slot
// had been given up then (`releases`); running_slots when that test is not running.
std::size_t slot_of(pthread_t thread, std::string_view name, std::uint64_t& releases) noexcept;
// Whether the scope that held `slot` when it had been given up `releases` times still does.
bool still_listed(std::size_t slot, std::uint64_t releases) noexcept;
// The thread of the scope in `slot`, 0 for none.
pid_t thread_in(std::size_t slot) noexcept;

// Whether this thread reports the ending. Another thread's ending is waited for, parked, until
// it ends the process; false when this thread ends it already (a crash inside its own report).
bool begin_ending() noexcept;

// The process whose run the hooks report; a forked child's crash is the child's own.
extern std::atomic<pid_t> run_process;
bool in_forked_child() noexcept;
// A process forked to run one test alone, which reports its own crash; 0 in any other.
extern std::atomic<pid_t> own_test_process;

// Whose ending it is: the test the thread runs, else the only test running.
struct EndingTest {
  const TestDescriptor* test = nullptr;
  CaptureBuffer* capture = nullptr;
  bool unknown_thread = false;  // the thread names no test, and tests run
};

EndingTest ending_test() noexcept;
// The ending of the test listed in `slot`, for a thread that cannot report it itself.
EndingTest ending_test_of(std::size_t slot) noexcept;

// The writer a process that ends during the run completes; taken by the first ending.
extern std::atomic<EndingReport*> ending_report;

// The notice on its way to a descriptor, copied for the report as far as the memory set aside
// holds it.
class NoticeCopy final : public NoticeSink {
 public:
  NoticeCopy(int fd, std::span<char> memory) noexcept : fd_(fd), memory_(memory) {}
  void write(std::string_view bytes) noexcept override {
    write_all(fd_, bytes);
    const std::size_t kept = std::min(bytes.size(), memory_.size() - used_);
    if (kept == 0) return;
    std::memcpy(memory_.data() + used_, bytes.data(), kept);
    used_ += kept;
  }
  std::string_view text() const noexcept { return {memory_.data(), used_}; }

 private:
  int fd_;
  std::span<char> memory_;
  std::size_t used_ = 0;
};

std::span<char> notice_memory_of(EndingReport* report) noexcept;

// The other tests that run while the process ends, with what they captured so far: each name
// once (threads a test started list it again), without the ending test's own.
class RunningOutputs {
 public:
  explicit RunningOutputs(const EndingTest& ending) noexcept;
  RunningOutputs(const RunningOutputs&) = delete;
  RunningOutputs& operator=(const RunningOutputs&) = delete;

  std::span<const ProcessEnding::Running> entries() const noexcept { return {entries_, count_}; }

 private:
  ProcessEnding::Running entries_[running_slots];
  std::size_t count_ = 0;
};

// What the other running tests captured, on standard output, each under its name.
void write_running_outputs(const RunningOutputs& running) noexcept;

// `for_slot`: the ending is that of the test listed there, reported from another thread.
void report_crash(std::string_view message, bool over_time_limit = false, std::size_t for_slot = running_slots) noexcept;

// The notice of an interrupted run names every test that was running, then their output so
// far follows; the reports complete with each running test as interrupted.
void report_interruption(int signal_number) noexcept;

}  // namespace testrun::hooks
