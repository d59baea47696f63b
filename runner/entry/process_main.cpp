#include <unistd.h>

#include <new>

#include "runner/ending/crash_hook.hpp"
#include "runner/notice/failure.hpp"
#include "runner/notice/thread_name.hpp"
#include "runner/registry/registry.hpp"
#include "runner/text/write_all.hpp"
#include "testrun/register.hpp"

namespace testrun {

int process_main(int argc, char** argv) {
  // Before the boundary below, which would turn the failure into a status the test ignores.
  CrashHook::refuse_nested_run("process_main");
  const ThreadNameScope named("main");
  try {
    return run_tests_main(argc, argv, registered_tests());
  } catch (const Failure&) {
    // The notice was written where the failure was raised.
    return 101;
  } catch (const std::bad_alloc&) {
    write_all(STDERR_FILENO, "error: the runner ran out of memory\n");
    // Tests may still be running: nothing of the process is torn down under them.
    ::_exit(101);
  }
}

}  // namespace testrun
