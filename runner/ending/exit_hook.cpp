#include "runner/ending/exit_hook.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runner/capture/capture.hpp"
#include "runner/capture/console_line.hpp"
#include "runner/ending/ending_report.hpp"
#include "runner/ending/hooks.hpp"
#include "runner/notice/notice.hpp"
#include "runner/text/write_all.hpp"

namespace testrun {
namespace {

using namespace hooks;

// Set while an ExitHook exists; the handlers stay registered for the rest of the process.
std::atomic<bool> exit_hook_armed{false};
std::atomic<pid_t> exit_hook_pid{0};

void report_exit(const char* via, int status) {
  flush_console_lines();
  if (!exit_hook_armed.load() || ::getpid() != exit_hook_pid.load()) return;
  // The texts first: once the other tests are parked, one may hold the allocator's lock.
  const EndingTest ending = ending_test();
  const auto [test, capture, unknown_thread] = ending;
  const std::string asked = std::string(via) + "(" + std::to_string(status) + ")";
  SourceLocation where{"<unknown>", 0, 0};
  std::string message = "a thread ended the process with " + asked + " while tests were running";
  if (test != nullptr) {
    where = {test->source_path.c_str(), static_cast<std::uint32_t>(test->start_line),
             static_cast<std::uint32_t>(test->start_col)};
    message = "the test ended the process with " + asked;
  }
  if (!begin_ending()) return;
  EndingReport* const report = ending_report.exchange(nullptr);
  park_running_tests();
  OutputBytes taken;
  std::string_view captured;
  if (capture != nullptr) {
    // Another thread's buffer may be in use by its owner, which takes no lock for it.
    if (unknown_thread) {
      captured = capture->bytes_for_crash();
    } else {
      taken = capture->take();
      captured = taken;
    }
    write_all(STDOUT_FILENO, captured);
  }
  NoticeCopy notice(STDERR_FILENO, notice_memory_of(report));
  write_fatal_notice(notice, where, message);
  const RunningOutputs running(ending);
  write_running_outputs(running);
  if (report != nullptr) {
    report->complete(ProcessEnding{.test_name = test != nullptr ? std::string_view(test->name) : "",
                                   .reason = message,
                                   .captured = captured,
                                   .notice = notice.text(),
                                   .running = running.entries()});
  }
  // Nothing else of the exit may run: no other handler, no static destructor.
  ::_exit(101);
}

void on_exit_call(int status, void* /*unused*/) { report_exit("exit", status); }

// glibc calls the functions registered through __cxa_at_quick_exit with the status as a second
// argument; at_quick_exit's own functions do not see it.
void on_quick_exit_call(void* /*unused*/, int status) { report_exit("quick_exit", status); }

}  // namespace
}  // namespace testrun

extern "C" int __cxa_at_quick_exit(void (*function)(void*), void* dso_handle);
extern "C" void* __dso_handle;

namespace testrun {

ExitHook::ExitHook() {
  static const bool registered = [] {
    ::on_exit(&on_exit_call, nullptr);
    // Through void(*)(): the compilers accept that cast to and from any function type.
    const auto generic = reinterpret_cast<void (*)()>(&on_quick_exit_call);
    __cxa_at_quick_exit(reinterpret_cast<void (*)(void*)>(generic), &__dso_handle);
    return true;
  }();
  (void)registered;
  exit_hook_pid.store(::getpid());
  exit_hook_armed.store(true);
}

ExitHook::~ExitHook() { exit_hook_armed.store(false); }

}  // namespace testrun
