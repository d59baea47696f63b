/*
 * Carries a test's surroundings over to a thread that the test starts. Constructing an
 * InheritedTest records the capture, checks, descriptor and session of the constructing thread in
 * a State; a Scope made from it on the new thread enters them through Entered and leaves them when
 * it is destroyed.
 */
#include "testrun/thread.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <optional>

#include "runner/capture/capture.hpp"
#include "runner/capture/console_line.hpp"
#include "runner/ending/running_tests.hpp"
#include "runner/ending/signal_stack.hpp"
#include "runner/notice/thread_name.hpp"
#include "runner/registry/assert.hpp"
#include "runner/registry/session.hpp"
#include "testrun/register.hpp"

namespace testrun {
namespace detail {

class InheritedTest::State {
 public:
  std::shared_ptr<CaptureBuffer> capture;
  // The initializers run in the InheritedTest constructor, so they read the starting thread's
  // state, not the new one's.
  std::shared_ptr<FailedChecks::Shared> checks = FailedChecks::share_current();
  std::optional<TestDescriptor> test;
  std::shared_ptr<TestSession> session;
  pid_t process = ::getpid();
  // As the starting thread does: where its lines go out at once, so do this one's.
  bool gathers = current_console_line() == nullptr || current_console_line()->gathers();
};

class InheritedTest::Scope::Entered {
 public:
  explicit Entered(const State& inherited)
      : capture_(inherited.capture.get()), checks_(inherited.checks), line_(inherited.gathers),
        process_(inherited.process) {
    if (inherited.test) {
      name_.emplace(inherited.test->name);
      test_.emplace(*inherited.test);
    }
    if (inherited.session) session_.emplace(*inherited.session);
  }
  ~Entered() {
    // A different process id means that this is a child forked inside the scope. It ends here,
    // with status 0 and without exit handlers, instead of running on as a second copy of the
    // thread. The members are still alive in this body, so the console line can be flushed first.
    if (::getpid() != process_) {
      flush_console_line();
      ::_exit(0);
    }
  }
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;

 private:
  AltSignalStack signal_stack_;  // for the crash report of a stack overflow
  ScopedCapture capture_;
  FailedChecks::Joined checks_;  // its failed non-fatal checks fail the test at its end
  ScopedConsoleLine line_;  // for its output once the test's result has gone
  std::optional<ThreadNameScope> name_;
  std::optional<RunningTestScope> test_;
  std::optional<TestSession::Scope> session_;
  pid_t process_;
};

InheritedTest::InheritedTest() {
  auto state = std::make_shared<State>();
  if (CaptureBuffer* const capture = current_capture()) {
    capture->share();
    // lock() gives null for a buffer that no shared_ptr owns, where shared_from_this() would
    // throw.
    state->capture = capture->weak_from_this().lock();
  }
  if (const TestDescriptor* const test = current_running_test()) state->test = *test;
  if (TestSession* const session = TestSession::current()) state->session = session->shared_from_this();
  state_ = std::move(state);
}

InheritedTest::Scope::Scope(const InheritedTest& inherited) : entered_(std::make_unique<Entered>(*inherited.state_)) {}

// Defaulted here, where Entered is complete, as unique_ptr needs that to delete it.
InheritedTest::Scope::~Scope() = default;

bool keep_started_thread_failure(const Failure& failure) { return FailedChecks::record(failure.message()); }

}  // namespace detail
}  // namespace testrun
