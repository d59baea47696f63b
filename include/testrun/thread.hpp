#pragma once

// testrun::start_thread: threads whose output and failures belong to the test that started them,
// with all that <testrun/testrun.hpp> declares.

#include <functional>
#include <memory>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "testrun.hpp"

namespace testrun {
namespace detail {

// What a thread started through start_thread takes over from the test that started it.
class InheritedTest {
 public:
  // Taken on the starting thread.
  InheritedTest();

  class State;

  // On the new thread, for its lifetime: the test's capture, its record of failed checks, its
  // name for notices and crash reports, and a signal stack for the crash report of a stack
  // overflow. A forked child that leaves the scope ends at once, as it does in a test body.
  class Scope {
   public:
    explicit Scope(const InheritedTest& inherited);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    class Entered;
    std::unique_ptr<Entered> entered_;
  };

 private:
  std::shared_ptr<const State> state_;
};

#if defined(__cpp_lib_jthread)
using JoiningThread = std::jthread;
#else
// What start_thread returns where the standard library has no std::jthread: a std::thread that
// is joined when the handle goes.
class JoiningThread {
 public:
  JoiningThread() noexcept = default;
  template <class Function, class = std::enable_if_t<!std::is_same_v<std::decay_t<Function>, JoiningThread>>>
  explicit JoiningThread(Function&& function) : thread_(std::forward<Function>(function)) {}
  JoiningThread(JoiningThread&&) noexcept = default;
  JoiningThread& operator=(JoiningThread&& other) noexcept {
    if (this != &other) {
      join_if_joinable();
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  ~JoiningThread() { join_if_joinable(); }

  bool joinable() const noexcept { return thread_.joinable(); }
  void join() { thread_.join(); }
  void detach() { thread_.detach(); }
  std::thread::id get_id() const noexcept { return thread_.get_id(); }
  std::thread::native_handle_type native_handle() { return thread_.native_handle(); }

 private:
  void join_if_joinable() {
    if (thread_.joinable()) thread_.join();
  }
  std::thread thread_;
};
#endif

// Adds a failed assertion of a started thread to its test's failed checks; false once that
// test is over.
bool keep_started_thread_failure(const Failure& failure);

}  // namespace detail

// Starts a thread like std::jthread (joined when the handle goes) whose output is captured with
// the calling test's: what it prints through std::cout, std::cerr and std::clog, and its failure
// notices, appear in that test's report. A thread that outlives its test writes to the console.
// A failed assertion ends the thread and fails the test when it ends, as a failed expectation
// does; after the test has ended it ends the process. Any other exception escaping the function
// ends the process, as with any thread; a skip (testrun::skip) ends the thread and skips the test.
// Before C++20 the handle is a detail::JoiningThread, with std::thread's members.
template <class Function, class... Args>
detail::JoiningThread start_thread(Function&& function, Args&&... args) {
  return detail::JoiningThread(
      [inherited = detail::InheritedTest(),
       call = std::tuple<std::decay_t<Function>, std::decay_t<Args>...>(std::forward<Function>(function),
                                                                       std::forward<Args>(args)...)]() mutable {
        const detail::InheritedTest::Scope scope(inherited);
        try {
          std::apply([](auto&... parts) { std::invoke(parts...); }, call);
        } catch (const detail::SkipRequest&) {
          // The test it belongs to is skipped; the thread just ends.
        } catch (const Failure& failure) {
          if (!detail::keep_started_thread_failure(failure)) throw;
        }
      });
}

}  // namespace testrun
