#pragma once

// testrun::start_thread: threads whose output and failures belong to the test that started them,
// with all that <testrun/testrun.hpp> declares.

#include <functional>
#include <memory>
#include <thread>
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

  // On the new thread, for its lifetime: the test's capture, its name for notices and crash
  // reports. A forked child that leaves the scope ends at once, as it does in a test body.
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

}  // namespace detail

// Starts a thread like std::jthread (joined when the handle goes) whose output is captured with
// the calling test's: what it prints through std::cout, std::cerr and std::clog, and its failure
// notices, appear in that test's report. A thread that outlives its test writes to the console.
// An exception or failure escaping the function ends the process, as with any thread; a skip
// (testrun::skip) ends the thread and skips the test.
template <class Function, class... Args>
std::jthread start_thread(Function&& function, Args&&... args) {
  return std::jthread([inherited = detail::InheritedTest(),
                       call = std::bind_front(std::forward<Function>(function),
                                              std::forward<Args>(args)...)]() mutable {
    const detail::InheritedTest::Scope scope(inherited);
    try {
      std::invoke(call);
    } catch (const detail::SkipRequest&) {
      // The test it belongs to is skipped; the thread just ends.
    }
  });
}

}  // namespace testrun
