#include "runner/execution/runner.hpp"
#include "runner/notice/failure.hpp"
#include "runner/notice/thread_name.hpp"
#include "runner/registry/registry.hpp"

namespace testrun {

int process_main(int argc, char** argv) {
  set_current_thread_name("main");
  try {
    return run_tests_main(argc, argv, registered_tests());
  } catch (const Failure&) {
    // The notice was written where the failure was raised.
    return 101;
  }
}

}  // namespace testrun
