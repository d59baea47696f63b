/*
 * Carries a test's surroundings over to a thread it starts: the constructor collects them on the
 * starting thread, and a Scope installs them on the new one.
 */
#include "runner/execution/test_thread.hpp"

#include <unistd.h>

#include "runner/capture/console_line.hpp"

namespace testrun {
namespace detail {

InheritedTest::InheritedTest() : checks_(FailedChecks::share_current()), process_(::getpid()) {
  if (CaptureBuffer* const capture = current_capture()) {
    capture->share();
    capture_ = capture->weak_from_this().lock();
  }
  if (const TestDescriptor* const test = current_running_test()) test_ = *test;
}

InheritedTest::Scope::Scope(const InheritedTest& inherited)
    : capture_(inherited.capture_.get()), checks_(inherited.checks_), process_(inherited.process_) {
  if (inherited.test_) {
    name_.emplace(inherited.test_->name);
    test_.emplace(*inherited.test_);
  }
}

InheritedTest::Scope::~Scope() {
  if (::getpid() != process_) {
    // _exit runs no exit handlers, so pending console output has to be flushed first.
    flush_console_line();
    ::_exit(0);
  }
}

}  // namespace detail
}  // namespace testrun
